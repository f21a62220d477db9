// A stand-in for the page bridge the Pelmo program installs (docs/bridge.md), for tests in
// Node: `window.__PELMO__` with callbacks and invoke, the event listener table and delivery
// function, `__PELMO_EVENT_INTERNALS__`, the event commands with target matching, channels
// delivered as {message, index} / {end, index}, and rejections as strings.

import { afterEach, beforeEach } from "node:test";

export type Target = { kind: string; label?: string };
export type Handler = (args: any, call: FakeCall) => unknown;

export interface FakeCall {
  command: string;
  args: any;
  options: unknown;
  bridge: FakeBridge;
}

interface HostListener {
  event: string;
  eventId: number;
  target: Target;
  handlerId: number;
}

const EVENT_NAME = /^[A-Za-z0-9\-/:_]*$/;
const SERIALIZE_KEY = "__PELMO_TO_IPC__";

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

function targetsMatch(listened: Target, emitted: Target): boolean {
  if (listened.kind === "Any" || emitted.kind === "Any") return true;
  if (listened.kind === "App" || emitted.kind === "App") return listened.kind === emitted.kind;
  if (listened.label !== emitted.label) return false;
  const loose = (kind: string) => kind === "AnyLabel" || kind === "WebviewWindow";
  return loose(listened.kind) || loose(emitted.kind) || listened.kind === emitted.kind;
}

/** A channel argument as the host side sees it: messages are numbered as they are sent. */
export class FakeChannel {
  private nextIndex = 0;
  constructor(
    private readonly bridge: FakeBridge,
    readonly callbackId: number,
  ) {}

  /** Numbers a message; `deliver` hands it to the page (out of order, as fetched ones may). */
  post(message: unknown): { message: unknown; index: number } {
    return { message, index: this.nextIndex++ };
  }
  postEnd(): { end: true; index: number } {
    return { end: true, index: this.nextIndex++ };
  }
  deliver(delivery: object): void {
    this.bridge.runCallback(this.callbackId, delivery);
  }
  send(message: unknown): void {
    this.deliver(this.post(message));
  }
}

export class FakeBridge {
  readonly callbacks: Record<number, (data: unknown) => void> = Object.create(null);
  readonly calls: FakeCall[] = [];
  readonly warnings: string[] = [];
  readonly handlers = new Map<string, Handler>();
  readonly hostListeners: HostListener[] = [];
  private nextCallbackId = 1;
  private nextEventId = 1;

  /** Installs the globals the program installs on a page. */
  install(): this {
    const scope = globalThis as any;
    scope.window = scope;
    scope.isPelmo = true;
    scope.__PELMO__ = {
      plugins: { path: { sep: "/", delimiter: ":" } },
      callbacks: this.callbacks,
      invoke: (command: string, payload?: unknown, options?: unknown) => this.invoke(command, payload, options),
      transformCallback: (callback: (data: unknown) => void, once?: boolean) => this.transformCallback(callback, once),
      unregisterCallback: (id: number) => this.unregisterCallback(id),
      runCallback: (id: number, data: unknown) => this.runCallback(id, data),
    };
    scope.__PELMO_EVENT_INTERNALS__ = {
      unregisterListener: (event: string, eventId: number) => {
        const listeners = scope.__internal_unstable_listeners_object_id__?.[event];
        const listener = listeners?.[eventId];
        if (!listener) return;
        this.unregisterCallback(listener.handlerId);
        delete listeners[eventId];
      },
    };
    scope.__internal_unstable_listeners_function_id__ = (eventData: any, ids: number[]) => {
      const listeners = scope.__internal_unstable_listeners_object_id__?.[eventData.event];
      if (!listeners) return;
      for (const id of ids) {
        if (!listeners[id]) continue;
        eventData.id = id;
        this.runCallback(listeners[id].handlerId, eventData);
      }
    };
    return this;
  }

  static uninstall(): void {
    const scope = globalThis as any;
    for (const name of [
      "isPelmo",
      "__PELMO__",
      "__PELMO_EVENT_INTERNALS__",
      "__internal_unstable_listeners_object_id__",
      "__internal_unstable_listeners_function_id__",
      "window",
    ]) {
      delete scope[name];
    }
  }

  /** Answers `command` with `handler`'s value; a thrown string becomes the rejection. */
  on(command: string, handler: Handler): this {
    this.handlers.set(command, handler);
    return this;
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

  /** The channel a command argument names, or a rejection text as the host gives it. */
  channel(argument: unknown): FakeChannel {
    if (typeof argument !== "string" || !argument.startsWith("__CHANNEL__:")) throw "invalid channel string";
    const id = Number(argument.slice("__CHANNEL__:".length));
    if (!Number.isInteger(id) || id < 0) throw "invalid channel ID";
    return new FakeChannel(this, id);
  }

  /** Sends an event as the host does: to the page listeners of the name whose target matches. */
  deliverEvent(event: string, payload: unknown, target: Target = { kind: "Any" }): void {
    const ids = this.hostListeners
      .filter((listener) => listener.event === event && targetsMatch(listener.target, target))
      .map((listener) => listener.eventId);
    if (ids.length === 0) return;
    const deliver = (globalThis as any).__internal_unstable_listeners_function_id__;
    deliver({ event, payload: JSON.parse(JSON.stringify(payload ?? null)) }, ids);
  }

  private invoke(command: string, payload: unknown, options: unknown): Promise<unknown> {
    // The transport sends bytes as they are and everything else as JSON text.
    const args =
      payload === undefined ? {} : isBytes(payload) ? payload : JSON.parse(JSON.stringify(payload, replacer));
    const call: FakeCall = { command, args, options, bridge: this };
    this.calls.push(call);
    return new Promise((resolve, reject) => {
      setImmediate(() => {
        try {
          resolve(this.answer(call));
        } catch (error) {
          reject(typeof error === "string" ? error : String(error));
        }
      });
    });
  }

  private answer(call: FakeCall): unknown {
    const { command, args } = call;
    if (command.startsWith("plugin:event|")) return this.eventCommand(command.slice("plugin:event|".length), args);
    const handler = this.handlers.get(command);
    if (!handler) {
      const name = command.startsWith("plugin:") ? (command.split("|")[1] ?? "") : command;
      throw `Command ${name} not found`;
    }
    const answer = handler(args, call);
    return answer === undefined ? null : answer;
  }

  private eventCommand(command: string, args: any): unknown {
    const invalid = (key: string, cause: string) => `invalid args \`${key}\` for command \`${command}\`: ${cause}`;
    if (typeof args.event !== "string") throw invalid("event", `command ${command} missing required key event`);
    if (!EVENT_NAME.test(args.event)) {
      throw invalid("event", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    const scope = globalThis as any;
    switch (command) {
      case "listen": {
        const eventId = this.nextEventId++;
        this.hostListeners.push({ event: args.event, eventId, target: args.target, handlerId: args.handler });
        // The host's listen script: the listener table entry, non-enumerable.
        if (!scope.__internal_unstable_listeners_object_id__) scope.__internal_unstable_listeners_object_id__ = {};
        const table = scope.__internal_unstable_listeners_object_id__;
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
        const index = this.hostListeners.findIndex((l) => l.event === args.event && l.eventId === args.eventId);
        if (index >= 0) this.hostListeners.splice(index, 1);
        scope.__PELMO_EVENT_INTERNALS__.unregisterListener(args.event, args.eventId);
        return null;
      }
      case "emit":
        this.deliverEvent(args.event, args.payload);
        return null;
      case "emit_to":
        this.deliverEvent(args.event, args.payload, args.target);
        return null;
      default:
        throw `Command ${command} not found`;
    }
  }
}

/** Waits until `done()` holds, with a deadline. */
export async function waitUntil(done: () => boolean, timeoutMs = 2000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error("condition not met in time");
    await new Promise((resolve) => setImmediate(resolve));
  }
}

/** A fresh stand-in installed before each test of the suite and removed after it. */
export function useFakeBridge(): () => FakeBridge {
  let fake: FakeBridge | undefined;
  beforeEach(() => {
    fake = new FakeBridge().install();
  });
  afterEach(() => FakeBridge.uninstall());
  return () => fake!;
}
