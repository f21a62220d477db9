// @pelmo/desktop/testing: a stand-in for the page bridge of the Pelmo program, for the web
// application's own unit tests where there is no Pelmo (Node's test runner, a browser test
// runner). It installs the globals the program installs on a page, so the package's functions
// (and code that calls window.__PELMO__ itself) work against it: answers are scripted per
// command, every call is recorded, the test emits events to the page's listeners, streams
// channel messages, and rejections carry the program's exact texts.
//
//   const bridge = new PelmoStandIn().install();
//   bridge.answer("plugin:dialog|message", ({ buttons }) => (buttons === "OkCancel" ? "Cancel" : "Ok"));
//   await anularVenta();                     // the code under test calls showMessage(...)
//   assert.equal(bridge.callsOf("plugin:dialog|message").length, 1);
//   bridge.emit("deep-link://new-url", ["pelmo://venta/42"]);
//   bridge.uninstall();

import { COMMANDS, type CommandAnswer, type CommandArgs, type CommandId } from "./commands.js";
import { commandName, commandNotFound, INVALID_EVENT_NAME, invalidArgs, missingArgument, notAllowedByAcl } from "./errors.js";
import type { PelmoEventTarget, ProgramEvents } from "./events.js";

/** One call the page made, as the program received it. */
export interface StandInCall {
  command: string;
  /** The arguments after the transport's encoding (JSON), or the bytes as they were sent. */
  args: any;
  options: unknown;
  bridge: PelmoStandIn;
}

/** What a command answers: its value (or a promise of it); a thrown string is the rejection. */
export type StandInHandler<Args = any, Answer = unknown> = (args: Args, call: StandInCall) => Answer | Promise<Answer>;

export interface StandInOptions {
  /**
   * How a command the test has not scripted is answered: "refuse" (the default) with the
   * permission set's text, as the shipped program answers the web application; "not-found"
   * as a program that has no such command. The event commands are answered by the stand-in.
   */
  unscripted?: "refuse" | "not-found";
}

/** A listener the page registered (plugin:event|listen). */
export interface StandInListener {
  event: string;
  eventId: number;
  target: PelmoEventTarget;
  handlerId: number;
}

const EVENT_NAME = /^[A-Za-z0-9\-/:_]*$/;
const SERIALIZE_KEY = "__PELMO_TO_IPC__";
const CHANNEL_PREFIX = "__CHANNEL__:";
const PAGE_GLOBALS = [
  "isPelmo",
  "__PELMO__",
  "__PELMO_EVENT_INTERNALS__",
  "__internal_unstable_listeners_object_id__",
  "__internal_unstable_listeners_function_id__",
] as const;

// The transport's JSON replacer.
function replacer(_key: string, value: unknown): unknown {
  if (value instanceof Map) return Object.fromEntries(value);
  if (value instanceof Uint8Array) return Array.from(value);
  if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
  if (value !== null && typeof value === "object" && typeof (value as any)[SERIALIZE_KEY] === "function") {
    return (value as any)[SERIALIZE_KEY]();
  }
  return value;
}

function isBytes(payload: unknown): boolean {
  return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
}

function targetsMatch(listened: PelmoEventTarget, emitted: PelmoEventTarget): boolean {
  if (listened.kind === "Any" || emitted.kind === "Any") return true;
  if (listened.kind === "App" || emitted.kind === "App") return listened.kind === emitted.kind;
  if (!("label" in listened) || !("label" in emitted) || listened.label !== emitted.label) return false;
  const loose = (kind: string) => kind === "AnyLabel" || kind === "WebviewWindow";
  return loose(listened.kind) || loose(emitted.kind) || listened.kind === emitted.kind;
}

function scope(): any {
  return globalThis as any;
}

/** A channel argument as the program sees it: messages are numbered in the order they are sent. */
export class StandInChannel {
  private nextIndex = 0;
  constructor(
    private readonly bridge: PelmoStandIn,
    readonly callbackId: number,
  ) {}

  /** Sends a message at once. */
  send(message: unknown): void {
    this.deliver(this.post(message));
  }
  /** Ends the channel. */
  end(): void {
    this.deliver(this.postEnd());
  }
  /** Numbers a message without sending it; `deliver` hands it over (in any order, as fetched ones may come). */
  post(message: unknown): { message: unknown; index: number } {
    return { message, index: this.nextIndex++ };
  }
  postEnd(): { end: true; index: number } {
    return { end: true, index: this.nextIndex++ };
  }
  deliver(delivery: object): void {
    this.bridge.runCallback(this.callbackId, delivery);
  }
}

export class PelmoStandIn {
  /** Every call, in the order the page made them. */
  readonly calls: StandInCall[] = [];
  /** The page's callbacks by id (window.__PELMO__.callbacks). */
  readonly callbacks: Record<number, (data: unknown) => void> = Object.create(null);
  /** The console warnings the program's bridge would write (a callback id no longer known). */
  readonly warnings: string[] = [];
  /** The listeners the page has registered, as the program keeps them. */
  readonly listeners: StandInListener[] = [];
  private readonly handlers = new Map<string, StandInHandler>();
  private readonly unscripted: "refuse" | "not-found";
  private nextCallbackId = 1;
  private nextEventId = 1;
  private saved: Array<[string, PropertyDescriptor | undefined]> | undefined;
  private savedWindow: PropertyDescriptor | undefined;

  constructor(options: StandInOptions = {}) {
    this.unscripted = options.unscripted ?? "refuse";
  }

  /** Installs the page globals the program installs (on globalThis, which is `window` in a page). */
  install(): this {
    const page = scope();
    this.saved = PAGE_GLOBALS.map((name) => [name, Object.getOwnPropertyDescriptor(page, name)]);
    this.savedWindow = Object.getOwnPropertyDescriptor(page, "window");
    if (page.window === undefined) page.window = page;
    page.isPelmo = true;
    page.__PELMO__ = {
      plugins: { path: { sep: "/", delimiter: ":" } },
      callbacks: this.callbacks,
      metadata: { currentWindow: { label: "main" }, currentWebview: { label: "main" } },
      invoke: (command: string, payload?: unknown, options?: unknown) => this.invoke(command, payload, options),
      transformCallback: (callback: (data: unknown) => void, once?: boolean) => this.transformCallback(callback, once),
      unregisterCallback: (id: number) => this.unregisterCallback(id),
      runCallback: (id: number, data: unknown) => this.runCallback(id, data),
    };
    page.__PELMO_EVENT_INTERNALS__ = {
      unregisterListener: (event: string, eventId: number) => {
        const listener = page.__internal_unstable_listeners_object_id__?.[event]?.[eventId];
        if (!listener) return;
        this.unregisterCallback(listener.handlerId);
        delete page.__internal_unstable_listeners_object_id__[event][eventId];
      },
    };
    page.__internal_unstable_listeners_function_id__ = (eventData: any, ids: number[]) => {
      const listeners = page.__internal_unstable_listeners_object_id__?.[eventData.event];
      if (!listeners) return;
      for (const id of ids) {
        if (!listeners[id]) continue;
        eventData.id = id;
        this.runCallback(listeners[id].handlerId, eventData);
      }
    };
    return this;
  }

  /** Removes the page globals, whoever set them (a test that set some by hand). */
  static removeGlobals(): void {
    const page = scope();
    for (const name of PAGE_GLOBALS) delete page[name];
    if (page.window === page) delete page.window;
  }

  /** Puts back what the globals were before install(). */
  uninstall(): void {
    const page = scope();
    for (const [name, descriptor] of this.saved ?? PAGE_GLOBALS.map((name) => [name, undefined] as const)) {
      if (descriptor) Object.defineProperty(page, name, descriptor);
      else delete page[name];
    }
    if (this.savedWindow) Object.defineProperty(page, "window", this.savedWindow);
    else if (this.saved) delete page.window;
    this.saved = undefined;
  }

  /** Answers `command` with `answer`, or with what `answer(args, call)` gives; a thrown string is the rejection. */
  answer<C extends CommandId>(command: C, answer: CommandAnswer<C> | StandInHandler<CommandArgs<C>, CommandAnswer<C>>): this;
  answer(command: string, handler: StandInHandler): this;
  answer(command: string, value: unknown): this;
  answer(command: string, answer: unknown): this {
    this.handlers.set(command, typeof answer === "function" ? (answer as StandInHandler) : () => answer);
    return this;
  }

  /** Refuses `command` with `text`: by default the permission set's "Command <command> not allowed by ACL". */
  refuse(command: string, text: string = notAllowedByAcl(command)): this {
    return this.answer(command, () => {
      throw text;
    });
  }

  /** The calls of one command. */
  callsOf(command: string): StandInCall[] {
    return this.calls.filter((call) => call.command === command);
  }

  /** Sends an event as the program does: to the page's listeners of the name whose target matches. */
  emit<E extends keyof ProgramEvents>(event: E, payload: ProgramEvents[E], target?: PelmoEventTarget): void;
  emit(event: string, payload?: unknown, target?: PelmoEventTarget): void;
  emit(event: string, payload?: unknown, target: PelmoEventTarget = { kind: "Any" }): void {
    const ids = this.listeners
      .filter((listener) => listener.event === event && targetsMatch(listener.target, target))
      .map((listener) => listener.eventId);
    if (ids.length === 0) return;
    scope().__internal_unstable_listeners_function_id__({ event, payload: JSON.parse(JSON.stringify(payload ?? null)) }, ids);
  }

  /** The channel a command argument names ("__CHANNEL__:<id>"); throws the program's text for another. */
  channel(argument: unknown): StandInChannel {
    if (typeof argument !== "string" || !argument.startsWith(CHANNEL_PREFIX)) throw "invalid channel string";
    const id = Number(argument.slice(CHANNEL_PREFIX.length));
    if (!Number.isInteger(id) || id < 0) throw "invalid channel ID";
    return new StandInChannel(this, id);
  }

  transformCallback(callback: (data: unknown) => void, once = false): number {
    const id = this.nextCallbackId++;
    this.callbacks[id] = once
      ? (data) => {
          delete this.callbacks[id];
          callback(data);
        }
      : callback;
    return id;
  }

  unregisterCallback(id: number): void {
    delete this.callbacks[id];
  }

  runCallback(id: number, data: unknown): void {
    const callback = this.callbacks[id];
    if (typeof callback === "function") callback(data);
    else this.warnings.push(`Couldn't find callback id ${id}`);
  }

  callbackCount(): number {
    return Object.keys(this.callbacks).length;
  }

  private invoke(command: string, payload: unknown, options: unknown): Promise<unknown> {
    // The transport sends bytes as they are and everything else as JSON text.
    const args =
      payload === undefined ? {} : isBytes(payload) ? payload : JSON.parse(JSON.stringify(payload, replacer));
    const call: StandInCall = { command, args, options, bridge: this };
    this.calls.push(call);
    // Answered later, as the program's answers are.
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        Promise.resolve()
          .then(() => this.answerCall(call))
          .then(
            (value) => resolve(value === undefined ? null : value),
            (error) => reject(typeof error === "string" ? error : String(error)),
          );
      }, 0);
    });
  }

  private answerCall(call: StandInCall): unknown {
    const { command, args } = call;
    const handler = this.handlers.get(command);
    if (handler) {
      checkArguments(command, args);
      return handler(args, call);
    }
    if (command.startsWith("plugin:event|")) return this.eventCommand(command.slice("plugin:event|".length), args);
    if (this.unscripted === "refuse") throw notAllowedByAcl(command);
    throw commandNotFound(command);
  }

  private eventCommand(command: string, args: any): unknown {
    const identifier = `plugin:event|${command}`;
    if (typeof args.event !== "string") throw missingArgument(identifier, "event");
    if (!EVENT_NAME.test(args.event)) throw invalidArgs(identifier, "event", INVALID_EVENT_NAME);
    const page = scope();
    switch (command) {
      case "listen": {
        const eventId = this.nextEventId++;
        this.listeners.push({ event: args.event, eventId, target: args.target, handlerId: args.handler });
        // The program's listen script: the listener table entry, not enumerable.
        page.__internal_unstable_listeners_object_id__ ??= {};
        const table = page.__internal_unstable_listeners_object_id__;
        table[args.event] ??= {};
        Object.defineProperty(table[args.event], eventId, {
          value: { target: args.target, handlerId: args.handler },
          configurable: true,
          enumerable: false,
          writable: false,
        });
        return eventId;
      }
      case "unlisten": {
        const index = this.listeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
        if (index >= 0) this.listeners.splice(index, 1);
        page.__PELMO_EVENT_INTERNALS__.unregisterListener(args.event, args.eventId);
        return null;
      }
      case "emit":
        this.emit(args.event, args.payload);
        return null;
      case "emit_to":
        this.emit(args.event, args.payload, args.target);
        return null;
      default:
        throw `Command ${commandName(identifier)} not found`;
    }
  }
}

// A scripted command of the table is checked as the program checks it: a required argument
// left out is refused with the program's text before the answer is asked for.
function checkArguments(command: string, args: unknown): void {
  const declared = (COMMANDS as Record<string, { args: readonly string[] }>)[command];
  if (!declared || args === null || typeof args !== "object" || isBytes(args)) return;
  for (const key of declared.args) {
    if (!key.endsWith("?") && !(key in (args as object))) throw missingArgument(command, key);
  }
}
