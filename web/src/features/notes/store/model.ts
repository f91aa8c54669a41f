// What the workspace store holds and offers.
import type { VozedavFolder, VozedavNote } from "../notes";
import type { VozedavTask } from "../tasks";

export interface VozedavState {
  activeNoteId: string | null;
  activeFolderId: string | null;
  searchQuery: string;
  folders: VozedavFolder[];
  notes: VozedavNote[];
  notesSyncing: boolean;
  notesTenantId: string | null;
  pendingFolderDeletes: string[];
  tasks: VozedavTask[];
  tasksSyncing: boolean;

  setActiveNoteId(id: string | null): void;
  setActiveFolderId(id: string | null): void;
  setSearchQuery(q: string): void;
  setNotesTenant(tenant: string | null): void;
  createNote(title?: string, folderId?: string | null, content?: string): VozedavNote;
  updateNote(id: string, patch: Partial<VozedavNote>): void;
  togglePinNote(id: string): void;
  moveNoteToFolder(id: string, folderId: string | null): void;
  deleteNote(id: string): void;
  createFolder(name: string): VozedavFolder;
  toggleFolderExpand(id: string): void;
  importFromChat(title: string, content: string, folderName?: string): VozedavNote;
  renameNote(id: string, title: string): Promise<void>;
  renameFolder(id: string, name: string): Promise<void>;
  deleteFolder(id: string): Promise<void>;
  ensureNoteIdentity(id: string): Promise<string>;
  syncNotesWithRemote(): Promise<void>;
  scheduleNoteWrite(id: string, atOnce?: boolean): Promise<void>;
  flushNoteWrite(id: string): Promise<void>;

  createTask(fields: Pick<VozedavTask, "title" | "description" | "columnId" | "priority" | "aiAssigned" | "tags"> & { dueDate?: string }): VozedavTask;
  updateTask(id: string, patch: Partial<VozedavTask>): void;
  moveTask(id: string, columnId: VozedavTask["columnId"]): void;
  deleteTask(id: string): void;
  addSubtask(id: string, title: string): void;
  toggleSubtask(id: string, subtaskId: string): void;
  deleteSubtask(id: string, subtaskId: string): void;
  addComment(id: string, text: string, author?: string): void;
  syncTasksWithRemote(): Promise<void>;
}
