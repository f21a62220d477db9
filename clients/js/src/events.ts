// Events: named messages from the program or from other pages, to every listener of the name
// (`emit`) or to the listeners whose target matches (`emitTo`).

import { bridge, unregisterListener } from "./bridge.js";
import { invokeCommand } from "./commands.js";

/** Whom a listener listens for, or an event is addressed to. */
export type PelmoEventTarget =
  | { kind: "Any" }
  | { kind: "App" }
  | { kind: "AnyLabel" | "Window" | "Webview" | "WebviewWindow"; label: string };

/** What a listener receives. */
export interface PelmoEvent<T> {
  /** The event name. */
  event: string;
  payload: T;
  /** The id under which the listener was registered. */
  id: number;
}

export type EventCallback<T> = (event: PelmoEvent<T>) => void;

/** The events the program itself sends, with their payloads. */
export interface ProgramEvents {
  /** The addresses of one hand-over of links (a second start with them, or the system's). */
  "deep-link://new-url": string[];
}
export type ProgramEventName = keyof ProgramEvents;
/** Any other event name: the payload type is the caller's. */
export type OtherEventName<E extends string> = E extends ProgramEventName ? never : E;

/** Stops a listener. Calling it again does nothing. */
export type UnlistenFn = () => Promise<void>;

export interface ListenOptions {
  /** Whom to listen for: a target, or a label (any kind with that label). Default: everyone. */
  target?: PelmoEventTarget | string;
}

/** A label stands for every labelled kind with that label. */
export function eventTarget(target: PelmoEventTarget | string | undefined): PelmoEventTarget {
  if (target === undefined) return { kind: "Any" };
  return typeof target === "string" ? { kind: "AnyLabel", label: target } : target;
}

/**
 * Listens for an event. Names hold only ASCII letters, digits, `-`, `/`, `:` and `_`; another
 * name rejects with `invalidArgs("plugin:event|listen", "event", INVALID_EVENT_NAME)`.
 * Resolves with the function that stops listening. A program event's payload has its type.
 */
export function listen<E extends ProgramEventName>(
  event: E,
  handler: EventCallback<ProgramEvents[E]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export function listen<T = unknown, E extends string = string>(
  event: OtherEventName<E>,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function listen<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const page = bridge();
  const handlerId = page.transformCallback(handler);
  let eventId: number;
  try {
    eventId = await invokeCommand("plugin:event|listen", { event, target: eventTarget(options.target), handler: handlerId });
  } catch (error) {
    page.unregisterCallback(handlerId);
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    // The page side stops at once; the program's record goes with the call.
    unregisterListener(event, eventId);
    page.unregisterCallback(handlerId);
    await invokeCommand("plugin:event|unlisten", { event, eventId });
  };
}

/** Listens for the next event of the name only. */
export function once<E extends ProgramEventName>(
  event: E,
  handler: EventCallback<ProgramEvents[E]>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export function once<T = unknown, E extends string = string>(
  event: OtherEventName<E>,
  handler: EventCallback<T>,
  options?: ListenOptions,
): Promise<UnlistenFn>;
export async function once<T = unknown>(
  event: string,
  handler: EventCallback<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let fired = false;
  let unlisten: UnlistenFn | undefined;
  let unlistenWhenKnown = false;
  const stop = () => {
    if (unlisten) {
      unlisten().catch(() => {});
    } else {
      unlistenWhenKnown = true;
    }
  };
  unlisten = await listen<T>(
    event as OtherEventName<string>,
    (delivered) => {
      if (fired) return;
      fired = true;
      stop();
      handler(delivered);
    },
    options,
  );
  if (unlistenWhenKnown) stop();
  return unlisten;
}

/** Sends an event to every listener of the name; a program event's payload has its type. */
export function emit<E extends ProgramEventName>(event: E, payload: ProgramEvents[E]): Promise<void>;
export function emit<E extends string>(event: OtherEventName<E>, payload?: unknown): Promise<void>;
export async function emit(event: string, payload?: unknown): Promise<void> {
  await invokeCommand("plugin:event|emit", { event, payload });
}

/** Sends an event to the listeners whose target matches `target` (a label: any kind with that label). */
export function emitTo<E extends ProgramEventName>(
  target: PelmoEventTarget | string,
  event: E,
  payload: ProgramEvents[E],
): Promise<void>;
export function emitTo<E extends string>(target: PelmoEventTarget | string, event: OtherEventName<E>, payload?: unknown): Promise<void>;
export async function emitTo(target: PelmoEventTarget | string, event: string, payload?: unknown): Promise<void> {
  await invokeCommand("plugin:event|emit_to", { target: eventTarget(target), event, payload });
}
