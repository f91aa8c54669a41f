import { memo } from "react";
import type { EstadoAvatar } from "../../platform/stores/avatarMood";
import AvatarWidget from "./AvatarWidget";

// The face as the screens place it with a lasting state; a face that stands for the agent
// itself (the conversation's header, the welcome card) also follows the pointer and dozes off.
// Memoised: the live reply's bubble renders at every delta, its face only when its state moves.
function CaraAvatar({
  size = 64,
  estado = "idle",
  hablando = false,
  viva = false,
}: {
  size?: number;
  estado?: EstadoAvatar;
  hablando?: boolean;
  /** Follows the pointer and dozes when idle. */
  viva?: boolean;
}) {
  return <AvatarWidget size={size} state={estado} hablando={hablando} seguirCursor={viva} dormilon={viva} />;
}

export default memo(CaraAvatar);
