// Answers of the native retention and deletion commands.

export interface PoliticaRetencion {
  version: number;
  /** The automatic cleanup is switched on. */
  enabled: boolean;
  /** Age in days after the last change at which work files are removed. */
  days: number;
  scope: string;
  mode: string;
  /** The server can delete a conversation's own files. */
  session_file_cleanup: boolean;
  /** Uploaded files are registered to their conversation. */
  ownership_registration: boolean;
}

export interface VistaBorrado {
  version: number;
  session_id: string;
  token: string;
  expires_at: number;
  /** The files that will be deleted. */
  files: { path: string; bytes: number }[];
  /** Files kept because they are shared or were modified. */
  preserved_shared: number;
  /** Files whose ownership cannot be verified, kept. */
  preserved_unknown: number;
  active: boolean;
}

export interface ResultadoBorrado {
  ok: boolean;
  session_deleted: boolean;
  deleted_files: number;
  failed_files: { path: string }[];
  preserved_shared: number;
  preserved_unknown: number;
}
