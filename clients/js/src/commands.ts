// The commands a page can call, in one table: identifier, argument type and answer type.
// The typed functions of this package all call through it.

import { send, type InvokeArgs, type InvokeOptions } from "./bridge.js";
import type { FileSaveOptions, FilePickOptions, MessageAnswer, MessageArgs } from "./dialog.js";
import type { PelmoEventTarget } from "./events.js";
import type { NotificationOptions, NotificationPermission } from "./notification.js";
import type { AppInfo } from "./program.js";
import type { ResourceId } from "./resources.js";
import type { ShellOpenArgs } from "./shell.js";
import type { UpdateCheckArgs, UpdateDownloadArgs, UpdateMetadata } from "./updater.js";

/** An argument key as the table lists it: optional arguments end in "?". */
export type ArgumentKey<Args> = {
  [K in keyof Args & string]-?: undefined extends Args[K] ? `${K}?` : K;
}[keyof Args & string];

/** A command's entry: its argument keys at run time, its argument and answer types for the compiler. */
export interface CommandSpec<Args, Answer> {
  readonly args: readonly ArgumentKey<Args>[];
  /** Carries the types only; never set. */
  readonly types?: { args: Args; answer: Answer };
}

type NoArgs = Record<never, never>;

function command<Args, Answer>(...args: ArgumentKey<Args>[]): CommandSpec<Args, Answer> {
  return Object.freeze({ args: Object.freeze(args) });
}

/**
 * Every command of the program and of its services that a page can be granted and that is
 * implemented. The permission set decides who may call each: the shipped one grants the
 * services' commands to packaged pages of the window "main" only, and the program's own to
 * every packaged page; the web application is refused all of them.
 */
export const COMMANDS = Object.freeze({
  get_app_info: command<NoArgs, AppInfo>(),
  print_receipt: command<{ htmlContent: string }, null>("htmlContent"),
  open_external_url: command<{ url: string }, null>("url"),
  open_cash_drawer: command<NoArgs, null>(),

  "plugin:event|listen": command<{ event: string; target: PelmoEventTarget; handler: number }, number>(
    "event",
    "target",
    "handler",
  ),
  "plugin:event|unlisten": command<{ event: string; eventId: number }, null>("event", "eventId"),
  "plugin:event|emit": command<{ event: string; payload?: unknown }, null>("event", "payload?"),
  "plugin:event|emit_to": command<{ target: PelmoEventTarget; event: string; payload?: unknown }, null>(
    "target",
    "event",
    "payload?",
  ),

  "plugin:resources|close": command<{ rid: ResourceId }, null>("rid"),

  "plugin:updater|check": command<UpdateCheckArgs, UpdateMetadata | null>(
    "headers?",
    "timeout?",
    "proxy?",
    "target?",
    "allowDowngrades?",
  ),
  "plugin:updater|download": command<UpdateDownloadArgs, ResourceId>("rid", "onEvent", "headers?", "timeout?"),
  "plugin:updater|install": command<{ updateRid: ResourceId; bytesRid: ResourceId }, null>("updateRid", "bytesRid"),
  "plugin:updater|download_and_install": command<UpdateDownloadArgs, null>("rid", "onEvent", "headers?", "timeout?"),

  "plugin:process|exit": command<{ code: number }, null>("code"),
  "plugin:process|restart": command<NoArgs, null>(),

  "plugin:shell|open": command<ShellOpenArgs, null>("path", "with?"),

  "plugin:dialog|message": command<MessageArgs, MessageAnswer>("message", "title?", "kind?", "buttons?"),
  "plugin:dialog|open": command<{ options: FilePickOptions }, string | string[] | null>("options"),
  "plugin:dialog|save": command<{ options: FileSaveOptions }, string | null>("options"),

  "plugin:notification|notify": command<{ options: NotificationOptions }, null>("options"),
  "plugin:notification|request_permission": command<NoArgs, NotificationPermission>(),
  "plugin:notification|is_permission_granted": command<NoArgs, boolean>(),

  "plugin:deep-link|get_current": command<NoArgs, string[] | null>(),
});

export type Commands = typeof COMMANDS;
export type CommandId = keyof Commands;
export type CommandArgs<C extends CommandId> = Commands[C] extends CommandSpec<infer Args, unknown> ? Args : never;
export type CommandAnswer<C extends CommandId> = Commands[C] extends CommandSpec<any, infer Answer> ? Answer : never;

/** The arguments after the identifier: optional when the command needs none. */
export type CommandParameters<C extends CommandId> = NoArgs extends CommandArgs<C>
  ? [args?: CommandArgs<C>, options?: InvokeOptions]
  : [args: CommandArgs<C>, options?: InvokeOptions];

/** Calls a command of the table with its arguments checked by the compiler. */
export function invokeCommand<C extends CommandId>(command: C, ...parameters: CommandParameters<C>): Promise<CommandAnswer<C>> {
  const [args, options] = parameters;
  return send<CommandAnswer<C>>(command, args as Record<string, unknown> | undefined, options);
}

/** Any other command name: its arguments and answer are the caller's to type. */
export type OtherCommand<C extends string> = C extends CommandId ? never : C;

/**
 * Calls a command of the program ("get_app_info") or of a service ("plugin:dialog|message").
 * Resolves with the command's answer; rejects with the program's error text, a string; outside
 * Pelmo with `NOT_IN_PELMO`. A command of the table has its arguments and answer typed, as with
 * `invokeCommand`; for any other name the answer is `unknown` unless given (`invoke<T>(name)`).
 */
export function invoke<C extends CommandId>(command: C, ...parameters: CommandParameters<C>): Promise<CommandAnswer<C>>;
export function invoke<T = unknown, C extends string = string>(
  command: OtherCommand<C>,
  args?: InvokeArgs,
  options?: InvokeOptions,
): Promise<T>;
export function invoke(command: string, args?: unknown, options?: InvokeOptions): Promise<unknown> {
  return send(command, args as InvokeArgs | undefined, options);
}
