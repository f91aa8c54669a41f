// A reply's text: Markdown pieces, code cards, routine proposals and media, in order.
import { Fragment } from "react";
import {
  CodeBlockCard,
  MarkdownMessage,
  type ManejadorNotas,
  MediaBlock,
  cleanAgentPaths,
  cutOpenRoutine,
  splitMessageParts,
} from "../../conversations";
import RoutineProposalCard from "./RoutineProposalCard";

export default function TextoAsistente({
  texto,
  sessionId,
  onFile,
  onNotesLink,
  enviar,
}: {
  texto: string;
  sessionId?: string | null;
  onFile?: (ruta: string) => void;
  onNotesLink?: ManejadorNotas;
  enviar?: (texto: string) => void;
}) {
  return (
    <>
      {splitMessageParts(texto).map((p, i) => {
        if (p.type === "code") {
          return p.lang === "rutina" ? (
            <RoutineProposalCard key={i} code={p.code} sessionId={sessionId} enviar={enviar} />
          ) : (
            <CodeBlockCard key={i} code={p.code} lang={p.lang} />
          );
        }
        if (p.type === "media") return <MediaBlock key={i} path={p.path} onFile={onFile} />;
        const limpio = cleanAgentPaths(cutOpenRoutine(p.value));
        if (!limpio.trim()) return <Fragment key={i} />;
        return <MarkdownMessage key={i} content={limpio} sessionId={sessionId} onFile={onFile} onNotesLink={onNotesLink} />;
      })}
    </>
  );
}
