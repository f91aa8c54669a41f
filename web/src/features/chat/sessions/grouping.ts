// What the sidebar lists: the owner, archive, tag and text filters, the pinned group, the age
// groups and the counts of the tag menu.
import { ETAPA_FIJADAS, parseTimestamp, SESSION_STAGES, sessionStage, type ClaveEtapa, type SessionSummary } from "../../conversations";

export interface Marcas {
  archivedSessionIds: string[];
  pinnedSessionIds: string[];
  sessionTags: Record<string, string[]>;
  isShowingArchived: boolean;
  selectedFilterTag: string | null;
}

export interface OpcionesFiltro extends Marcas {
  usuario: string | null;
  soloMias: boolean;
  texto: string;
  tituloDe: (s: SessionSummary) => string;
}

/** The owner toggle only makes sense when someone else started one of the listed sessions. */
export function ofrecerFiltroDeDueno(sesiones: SessionSummary[], usuario: string | null): boolean {
  return sesiones.some((s) => !!s.iniciada_por_usuario && s.iniciada_por_usuario !== usuario);
}

export function filtrarSesiones(sesiones: SessionSummary[], o: OpcionesFiltro): SessionSummary[] {
  const archivadas = new Set(o.archivedSessionIds);
  const dueno = o.soloMias && ofrecerFiltroDeDueno(sesiones, o.usuario);
  const texto = o.texto.trim().toLowerCase();
  return sesiones.filter((s) => {
    if (dueno && s.iniciada_por_usuario && s.iniciada_por_usuario !== o.usuario) return false;
    if (archivadas.has(s.id) !== o.isShowingArchived) return false;
    if (o.selectedFilterTag && !(o.sessionTags[s.id] ?? []).includes(o.selectedFilterTag)) return false;
    if (texto && !o.tituloDe(s).toLowerCase().includes(texto) && !(s.preview ?? "").toLowerCase().includes(texto))
      return false;
    return true;
  });
}

export interface Grupo {
  key: ClaveEtapa | typeof ETAPA_FIJADAS;
  labelKey: string;
  sesiones: SessionSummary[];
}

export function agruparSesiones(filtradas: SessionSummary[], fijadas: string[], ahora: Date = new Date()): Grupo[] {
  const porId = new Map(filtradas.map((s) => [s.id, s]));
  const grupoFijadas = fijadas.flatMap((id) => (porId.has(id) ? [porId.get(id)!] : []));
  const enFijadas = new Set(grupoFijadas.map((s) => s.id));
  const grupos: Grupo[] = [];
  if (grupoFijadas.length) grupos.push({ key: ETAPA_FIJADAS, labelKey: "stages.pinned", sesiones: grupoFijadas });
  const porEtapa = new Map<ClaveEtapa, SessionSummary[]>();
  for (const s of filtradas) {
    if (enFijadas.has(s.id)) continue;
    const etapa = sessionStage(s.updated_at, ahora);
    porEtapa.set(etapa, [...(porEtapa.get(etapa) ?? []), s]);
  }
  for (const { key, labelKey } of SESSION_STAGES) {
    const lista = porEtapa.get(key);
    if (!lista?.length) continue;
    const orden = lista
      .map((s, i) => ({ s, i, t: parseTimestamp(s.updated_at) ?? 0 }))
      .sort((a, b) => b.t - a.t || a.i - b.i)
      .map((x) => x.s);
    grupos.push({ key, labelKey, sesiones: orden });
  }
  return grupos;
}

/** Per-tag counts over the listed sessions of the current archive view, and the archived badge. */
export function contarEtiquetas(
  sesiones: SessionSummary[],
  tagIds: string[],
  m: Pick<Marcas, "archivedSessionIds" | "sessionTags" | "isShowingArchived">,
): { porEtiqueta: Record<string, number>; archivadas: number } {
  const archivadas = new Set(m.archivedSessionIds);
  const porEtiqueta: Record<string, number> = Object.fromEntries(tagIds.map((id) => [id, 0]));
  let total = 0;
  for (const s of sesiones) {
    const archivada = archivadas.has(s.id);
    if (archivada) total++;
    if (archivada !== m.isShowingArchived) continue;
    for (const t of m.sessionTags[s.id] ?? []) if (t in porEtiqueta) porEtiqueta[t]++;
  }
  return { porEtiqueta, archivadas: total };
}
