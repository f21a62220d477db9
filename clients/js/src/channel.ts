// Channels: a command argument through which the program streams messages back to the page.

import { bridge } from "./bridge.js";

/** What the program sends to a channel's callback: a message, or the end after the last one. */
export type ChannelDelivery<T> = { message: T; index: number } | { end: true; index: number };

const CHANNEL_PREFIX = "__CHANNEL__:";
const SERIALIZE_KEY = "__PELMO_TO_IPC__";

/**
 * A channel argument. Pass it as a command argument; `onmessage` then receives the command's
 * messages in the order the program sent them, even when large ones arrive out of order.
 * `onend` runs after the last message when the command ends the channel.
 *
 * The page callback behind it is registered when the channel is first sent, and released when
 * the channel ends or `close()` is called.
 */
export class Channel<T = unknown> {
  onmessage: (message: T) => void;
  onend: (() => void) | undefined;

  private callbackId: number | undefined;
  private nextIndex = 0;
  private endIndex: number | undefined;
  private readonly early = new Map<number, T>();

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
  }

  /** The id of the channel's page callback, registered on first use (throws outside Pelmo). */
  get id(): number {
    if (this.callbackId === undefined) {
      this.callbackId = bridge().transformCallback((delivery: ChannelDelivery<T>) => this.receive(delivery));
    }
    return this.callbackId;
  }

  /** Stops receiving: later messages only make the bridge warn on the console. */
  close(): void {
    if (this.callbackId === undefined) return;
    bridge().unregisterCallback(this.callbackId);
    this.early.clear();
    this.endIndex = undefined;
  }

  toJSON(): string {
    return CHANNEL_PREFIX + this.id;
  }

  [SERIALIZE_KEY](): string {
    return this.toJSON();
  }

  private receive(delivery: ChannelDelivery<T>): void {
    if (delivery === null || typeof delivery !== "object" || typeof delivery.index !== "number") return;
    if (delivery.index < this.nextIndex) return;
    if ("end" in delivery && delivery.end === true) {
      this.endIndex = delivery.index;
    } else if ("message" in delivery) {
      this.early.set(delivery.index, delivery.message);
    }
    while (this.early.has(this.nextIndex)) {
      const message = this.early.get(this.nextIndex) as T;
      this.early.delete(this.nextIndex);
      this.nextIndex += 1;
      this.onmessage(message);
    }
    if (this.endIndex !== undefined && this.endIndex === this.nextIndex) {
      this.close();
      this.onend?.();
    }
  }
}
