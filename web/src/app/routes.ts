// The page's routes, by the screen each shows: the shell routes by them, and the page tests walk
// this list so that a new screen is checked as soon as it has a route.
export const RUTAS = {
  chat: "/chat",
  conversacion: "/chat/:sessionId",
  ajustes: "/settings",
  login: "/login",
  avatar: "/avatar-widget",
} as const;

export type Ruta = keyof typeof RUTAS;
