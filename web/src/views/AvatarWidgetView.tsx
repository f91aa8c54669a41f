import { useEffect } from "react";
import CaraAvatar from "../avatar/CaraAvatar";

// The floating avatar window's page.
export default function AvatarWidgetView({ authed }: { authed: boolean }) {
  useEffect(() => {
    document.documentElement.classList.add("avatar-widget-window");
    return () => document.documentElement.classList.remove("avatar-widget-window");
  }, []);
  return (
    <div className="grid h-full place-items-center" data-pantalla="avatar-widget" data-authed={authed}>
      <CaraAvatar size={96} estado={authed ? "idle" : "sleeping"} />
    </div>
  );
}
