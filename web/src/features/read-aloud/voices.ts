// The voices of the online read-aloud service, in the order the settings list them.
export interface VozTts {
  id: string;
  name: string;
  gender: "male" | "female";
  locale: string;
  isDefault?: boolean;
}

export const VOZ_POR_DEFECTO = "es-ES-AlvaroNeural";

export const TTS_VOICES: readonly VozTts[] = [
  { id: "es-ES-AlvaroNeural", name: "Álvaro", gender: "male", locale: "es-ES", isDefault: true },
  { id: "es-ES-ElviraNeural", name: "Elvira", gender: "female", locale: "es-ES" },
  { id: "es-ES-AbrilNeural", name: "Abril", gender: "female", locale: "es-ES" },
  { id: "es-MX-DaliaNeural", name: "Dalia", gender: "female", locale: "es-MX" },
  { id: "es-MX-JorgeNeural", name: "Jorge", gender: "male", locale: "es-MX" },
  { id: "es-AR-TomasNeural", name: "Tomás", gender: "male", locale: "es-AR" },
  { id: "es-CO-GonzaloNeural", name: "Gonzalo", gender: "male", locale: "es-CO" },
  { id: "es-CO-SalomeNeural", name: "Salomé", gender: "female", locale: "es-CO" },
  { id: "es-US-PalomaNeural", name: "Paloma", gender: "female", locale: "es-US" },
];
