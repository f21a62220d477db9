// The system's message boxes and file dialogs, attached to the page's window.

import { invokeCommand } from "./commands.js";

/** The style of a message box; any other text shows an informational one. */
export type MessageKind = "info" | "warning" | "error";

/** The buttons of a message box; the first is the default one. */
export type ButtonSet =
  | "Ok"
  | "OkCancel"
  | "YesNo"
  | "YesNoCancel"
  | { OkCustom: string }
  | { OkCancelCustom: [string, string] }
  | { YesNoCancelCustom: [string, string, string] };

/** The button chosen: "Ok", "Cancel", "Yes", "No", or the label of a custom button. A box closed
 * another way answers "Cancel". */
export type MessageAnswer = "Ok" | "Cancel" | "Yes" | "No" | (string & {});

export interface MessageOptions {
  /** The heading; the product's name ("Pelmo") when absent. */
  title?: string;
  kind?: MessageKind;
  /** A single "OK" button when absent. */
  buttons?: ButtonSet;
}

/** The arguments of "plugin:dialog|message". */
export interface MessageArgs extends MessageOptions {
  message: string;
}

export interface DialogFilter {
  /** Not shown on every system. */
  name: string;
  /** Extensions without the dot, e.g. "pdf". */
  extensions: string[];
}

export interface FileSaveOptions {
  title?: string;
  filters?: DialogFilter[];
  /** A folder to start in, or a file path: its folder, with the name filled in. */
  defaultPath?: string;
  canCreateDirectories?: boolean;
}

export interface FilePickOptions extends FileSaveOptions {
  multiple?: boolean;
  directory?: boolean;
  recursive?: boolean;
  pickerMode?: "document" | "media" | "image" | "video";
  fileAccessMode?: "copy" | "scoped";
}

/** The answer of "plugin:dialog|open": null when cancelled, an array when `multiple` is set. */
export type FilePickAnswer<O extends FilePickOptions> = (O extends { multiple: true } ? string[] : string) | null;

/** Shows a message box and resolves with the button chosen. */
export function showMessage(message: string, options: MessageOptions = {}): Promise<MessageAnswer> {
  return invokeCommand("plugin:dialog|message", { message, ...options });
}

/** Lets the person pick files or folders; null when cancelled. */
export function openFileDialog<O extends FilePickOptions = {}>(options?: O): Promise<FilePickAnswer<O>> {
  return invokeCommand("plugin:dialog|open", { options: options ?? {} }) as Promise<FilePickAnswer<O>>;
}

/** Lets the person choose where to save; the chosen path, or null when cancelled. */
export function saveFileDialog(options: FileSaveOptions = {}): Promise<string | null> {
  return invokeCommand("plugin:dialog|save", { options });
}
