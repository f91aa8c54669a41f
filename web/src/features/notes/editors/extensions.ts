// The visual editor's schema: the starter kit plus the GFM pieces (tables, task lists;
// strike-through is in the kit), highlight, and Markdown in and out, so that a page keeps its text.
import Image from "@tiptap/extension-image";
import { Markdown } from "@tiptap/markdown";
import { Table, TableCell, TableHeader, TableRow } from "@tiptap/extension-table";
import TaskItem from "@tiptap/extension-task-item";
import TaskList from "@tiptap/extension-task-list";
import StarterKit from "@tiptap/starter-kit";
import { Resaltado } from "./highlight";

export function extensionesVisuales() {
  return [
    // Links to other pages use their own scheme; following them is the page's business.
    // The page keeps one undo history for both editors, so the kit's own is left out; nor does the
    // editor add an empty paragraph of its own after a closing table or code block.
    StarterKit.configure({ undoRedo: false, trailingNode: false, link: { openOnClick: false, autolink: false, protocols: ["kav-note"] } }),
    // Images stay inside their paragraph, as Markdown writes them; only web addresses load.
    Image.configure({ inline: true, allowBase64: false }),
    TaskList,
    TaskItem.configure({ nested: true }),
    Table,
    TableRow,
    TableHeader,
    TableCell,
    Resaltado,
    Markdown,
  ];
}
