export interface SessionSummary {
  id: string;
  title?: string | null;
  source?: string | null;
  updated_at?: string | null;
  preview?: string | null;
  profile_id?: string | null;
  is_active?: boolean;
  message_count?: number | null;
  iniciada_por?: string | null;
  iniciada_por_usuario?: string | null;
}

export interface AciertoBusqueda {
  id: string;
  title?: string | null;
  snippet?: string | null;
  en_trabajo?: boolean;
}

export interface RespuestaBusqueda {
  aciertos: AciertoBusqueda[];
  origen: "servidor" | "local" | string;
}

export interface Perfil {
  id: string;
  name?: string | null;
  active?: boolean;
  /** The built-in record the native side gives when the agent could not be asked. */
  sin_respuesta?: boolean;
}
