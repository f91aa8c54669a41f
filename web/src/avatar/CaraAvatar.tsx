import type { EstadoAvatar } from "../stores/avatarAnimo";
import AvatarWidget from "./AvatarWidget";

// The face as the screens place it with a lasting state.
export default function CaraAvatar({ size = 64, estado = "idle" }: { size?: number; estado?: EstadoAvatar }) {
  return <AvatarWidget size={size} state={estado} />;
}
