// @pelmo/desktop: the typed client of the Pelmo desktop program's page bridge.

export { isPelmo, type InvokeArgs, type InvokeOptions } from "./bridge.js";
export * from "./errors.js";
export { Channel, type ChannelDelivery } from "./channel.js";
export {
  COMMANDS,
  invoke,
  invokeCommand,
  type OtherCommand,
  type ArgumentKey,
  type CommandAnswer,
  type CommandArgs,
  type CommandId,
  type CommandParameters,
  type Commands,
  type CommandSpec,
} from "./commands.js";
export {
  emit,
  emitTo,
  listen,
  once,
  type EventCallback,
  type ListenOptions,
  type OtherEventName,
  type PelmoEvent,
  type ProgramEventName,
  type ProgramEvents,
  type PelmoEventTarget,
  type UnlistenFn,
} from "./events.js";
export { closeResource, Resource, type ResourceId } from "./resources.js";
export { getAppInfo, openCashDrawer, openExternalUrl, printReceipt, type AppInfo } from "./program.js";
export * from "./updater.js";
export { exitApp, restartApp } from "./process.js";
export { shellOpen, type ShellOpenArgs, type ShellProgram } from "./shell.js";
export * from "./dialog.js";
export * from "./notification.js";
export { DEEP_LINK_EVENT, getCurrentDeepLinks, onDeepLink } from "./deep-link.js";
