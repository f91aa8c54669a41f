// An agent file shown as a card (in messages) or as a row (in the file list), with its
// downloads, opening with the system, path copy, tags and right-click menu.
import * as ContextMenu from "@radix-ui/react-context-menu";
import { Check, ChevronRight, Copy, Download, ExternalLink, Eye, Loader2, MessageSquarePlus } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { useTagsStore } from "../tags/useTagsStore";
import { copiarTexto } from "../../../platform/links";
import { sonidos } from "../../../platform/sonidos";
import { downloadAgentFile, openAgentFileWithSystem } from "./downloads";
import { FileIcon } from "./icons";
import { fileCategory, fileNameOf, formatBytes, isOfficeBinary, type Categoria } from "./paths";

const TINTE_CATEGORIA: Record<Categoria, string> = {
  outputs: "bg-rose-500/15 text-rose-600",
  inbox: "bg-blue-500/15 text-blue-600",
  budgets: "bg-emerald-500/15 text-emerald-600",
  tmp: "bg-amber-500/15 text-amber-600",
};

export interface FileCardProps {
  path: string;
  name?: string;
  size?: number | null;
  category?: Categoria;
  virtualPath?: string;
  sessionLabel?: string;
  selected?: boolean;
  variant?: "card" | "row";
  onPreview?: (ruta: string) => void;
  onInsertReference?: (rutaVirtual: string) => void;
  /** A host whose preview shows PDF and Word documents itself previews them too. */
  previewOffice?: boolean;
}

function Boton({ titulo, onClick, children }: { titulo: string; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      title={titulo}
      aria-label={titulo}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className="rounded p-1 hover:bg-[var(--overlay)]"
    >
      {children}
    </button>
  );
}

export default function FileCard({
  path,
  name,
  size,
  category,
  virtualPath,
  sessionLabel,
  selected = false,
  variant = "card",
  onPreview,
  onInsertReference,
  previewOffice = false,
}: FileCardProps) {
  const { t } = useTranslation("chat");
  const nombre = name || fileNameOf(path);
  const clasificado = fileCategory(path);
  const categoria: Categoria = category && category in TINTE_CATEGORIA ? category : clasificado.category;
  const rutaVirtual = virtualPath || clasificado.virtualPath;
  const todas = useTagsStore((s) => s.tags);
  const mapa = useTagsStore((s) => s.fileTags);
  const toggleFileTag = useTagsStore((s) => s.toggleFileTag);
  const ids = mapa[path]?.length ? mapa[path] : (mapa[rutaVirtual] ?? []);
  const etiquetas = todas.filter((e) => ids.includes(e.id));
  const office = isOfficeBinary(path);

  const [descargando, setDescargando] = useState(false);
  const [descargado, setDescargado] = useState(false);
  const [abriendo, setAbriendo] = useState(false);
  const [copiado, setCopiado] = useState(false);
  const [menu, setMenu] = useState(false);
  const temporizadores = useRef<number[]>([]);
  useEffect(() => () => temporizadores.current.forEach((id) => window.clearTimeout(id)), []);
  const luego = (ms: number, fn: () => void) => temporizadores.current.push(window.setTimeout(fn, ms));

  const descargar = async () => {
    if (descargando) return;
    setDescargando(true);
    const ok = await downloadAgentFile(path, nombre);
    setDescargando(false);
    if (ok) {
      setDescargado(true);
      luego(2500, () => setDescargado(false));
    }
  };
  const abrir = async () => {
    if (abriendo) return;
    setAbriendo(true);
    await openAgentFileWithSystem(path, nombre);
    setAbriendo(false);
  };
  const previsualizar = () => {
    if (office && !(previewOffice && onPreview)) return void abrir();
    if (!onPreview) return;
    sonidos.select();
    onPreview(path);
  };
  const copiar = async () => {
    if (!(await copiarTexto(rutaVirtual))) return;
    sonidos.select();
    setCopiado(true);
    luego(2000, () => setCopiado(false));
  };
  const alternarEtiqueta = (id: string) => {
    toggleFileTag(path, id);
    if (rutaVirtual !== path) toggleFileTag(rutaVirtual, id);
    sonidos.select();
  };

  const iconoDescarga = descargando ? (
    <Loader2 className="size-3.5 animate-spin" aria-hidden />
  ) : descargado ? (
    <Check className="size-3.5 text-emerald-600" aria-hidden />
  ) : (
    <Download className="size-3.5" aria-hidden />
  );
  const iconoAbrir = abriendo ? <Loader2 className="size-3.5 animate-spin" aria-hidden /> : <ExternalLink className="size-3.5" aria-hidden />;
  const insignia = (
    <span className={`rounded px-1.5 py-0.5 text-[10px] font-medium ${TINTE_CATEGORIA[categoria]}`}>{t(`fileCenter.${categoria}`)}</span>
  );
  const contorno = menu ? "ring-2 ring-[var(--ring,#3b82f6)]" : "";

  const cuerpo =
    variant === "row" ? (
      <div
        role="button"
        tabIndex={0}
        data-tarjeta-archivo={path}
        onClick={previsualizar}
        onKeyDown={(e) => e.key === "Enter" && previsualizar()}
        className={`flex items-center gap-2 rounded-md px-2 py-1.5 text-sm hover:bg-[var(--overlay)] ${selected ? "border-l-2 border-[var(--primary,#3b82f6)]" : ""} ${contorno}`}
      >
        <FileIcon path={path} />
        <span className="min-w-0 flex-1 truncate">{nombre}</span>
        {etiquetas.map((e) => (
          <span key={e.id} title={e.name} className="size-2 rounded-full" style={{ background: e.color }} />
        ))}
        {insignia}
        {size != null && size > 0 && <span className="text-xs opacity-70">{formatBytes(size)}</span>}
        {sessionLabel && <span className="max-w-32 truncate text-xs opacity-70">{sessionLabel}</span>}
        <Boton titulo={t("fileCenter.openSystemTooltip")} onClick={() => void abrir()}>
          {iconoAbrir}
        </Boton>
        <Boton titulo={t("fileCenter.download")} onClick={() => void descargar()}>
          {iconoDescarga}
        </Boton>
      </div>
    ) : (
      <div
        data-tarjeta-archivo={path}
        className={`my-2 flex w-full max-w-md items-start gap-3 rounded-lg border p-3 text-sm ${contorno}`}
      >
        <FileIcon path={path} className="size-8" />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="truncate font-medium" title={nombre}>
              {nombre}
            </span>
            {insignia}
          </div>
          {etiquetas.length > 0 && (
            <div className="mt-1 flex flex-wrap gap-1">
              {etiquetas.map((e) => (
                <span key={e.id} className="rounded-full px-1.5 text-[10px]" style={{ background: `${e.color}22`, color: e.color }}>
                  {e.icon} {e.name}
                </span>
              ))}
            </div>
          )}
          <div className="mt-1 truncate text-xs opacity-70" title={rutaVirtual}>
            {rutaVirtual}
            {size != null && size > 0 ? ` · ${formatBytes(size)}` : ""}
          </div>
          <div className="mt-2 flex items-center gap-1">
            <Boton titulo={copiado ? t("fileCenter.pathCopied") : t("fileCenter.copyPath")} onClick={() => void copiar()}>
              {copiado ? <Check className="size-3.5 text-emerald-600" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
            </Boton>
            {onInsertReference && (
              <Boton titulo={t("fileCenter.insertReference")} onClick={() => onInsertReference(rutaVirtual)}>
                <MessageSquarePlus className="size-3.5" aria-hidden />
              </Boton>
            )}
            <Boton titulo={t("fileCenter.openSystemTooltip")} onClick={() => void abrir()}>
              {iconoAbrir}
            </Boton>
            {!office && onPreview && (
              <Boton titulo={t("fileCenter.preview")} onClick={previsualizar}>
                <Eye className="size-3.5" aria-hidden />
              </Boton>
            )}
            <button
              type="button"
              onClick={() => void descargar()}
              className="ml-auto flex items-center gap-1 rounded border px-2 py-0.5 text-xs hover:bg-[var(--overlay)]"
            >
              {iconoDescarga}
              {descargado ? t("fileCenter.downloaded") : t("fileCenter.download")}
            </button>
          </div>
        </div>
      </div>
    );

  const item = "block w-full cursor-default rounded px-2 py-1 text-left text-sm outline-none data-[highlighted]:bg-[var(--overlay)]";
  return (
    <ContextMenu.Root modal={false} onOpenChange={setMenu}>
      <ContextMenu.Trigger asChild>{cuerpo}</ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="z-50 w-56 rounded-md border bg-[var(--popover,white)] p-1 shadow-lg" data-menu-archivo>
          <ContextMenu.Label className="border-b px-2 pb-1 text-xs">
            <div className="truncate font-medium">{nombre}</div>
            <div className="opacity-70">{t(`fileCenter.${categoria}`)}</div>
          </ContextMenu.Label>
          <ContextMenu.Sub>
            <ContextMenu.SubTrigger className={`${item} flex items-center justify-between`}>
              {t("tags.assign")} <ChevronRight className="size-3.5" aria-hidden />
            </ContextMenu.SubTrigger>
            <ContextMenu.Portal>
              <ContextMenu.SubContent className="z-50 min-w-48 rounded-md border bg-[var(--popover,white)] p-1 shadow-lg">
                <ContextMenu.Label className="px-2 py-1 text-xs opacity-70">{t("tags.contextMenuTitle")}</ContextMenu.Label>
                {todas.map((e) => (
                  <ContextMenu.CheckboxItem
                    key={e.id}
                    checked={ids.includes(e.id)}
                    onSelect={(ev) => ev.preventDefault()}
                    onCheckedChange={() => alternarEtiqueta(e.id)}
                    className={`${item} flex items-center gap-2`}
                  >
                    <span className="grid size-3.5 place-items-center">
                      <ContextMenu.ItemIndicator>
                        <Check className="size-3.5" aria-hidden />
                      </ContextMenu.ItemIndicator>
                    </span>
                    <span>
                      {e.icon} {e.name}
                    </span>
                  </ContextMenu.CheckboxItem>
                ))}
              </ContextMenu.SubContent>
            </ContextMenu.Portal>
          </ContextMenu.Sub>
          {!office && onPreview && (
            <ContextMenu.Item className={item} onSelect={previsualizar}>
              {t("fileCenter.preview")}
            </ContextMenu.Item>
          )}
          <ContextMenu.Item className={item} onSelect={() => void abrir()}>
            {t("fileCenter.openSystem")}
          </ContextMenu.Item>
          <ContextMenu.Item className={item} onSelect={() => void copiar()}>
            {t("fileCenter.copyPath")}
          </ContextMenu.Item>
          {onInsertReference && (
            <ContextMenu.Item className={item} onSelect={() => onInsertReference(rutaVirtual)}>
              {t("fileCenter.insertReference")}
            </ContextMenu.Item>
          )}
          <ContextMenu.Item className={item} onSelect={() => void descargar()}>
            {t("fileCenter.download")}
          </ContextMenu.Item>
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
