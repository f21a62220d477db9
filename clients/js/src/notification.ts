// System notifications.

import { invokeCommand } from "./commands.js";

export type NotificationPermission = "granted" | "denied" | "prompt" | "prompt-with-rationale";

/** When a notification is meant to show; accepted and checked, but it shows at once. */
export type NotificationSchedule =
  | { at: { date: string; repeating: boolean; allowWhileIdle: boolean } }
  | {
      interval: {
        interval: {
          year?: number;
          month?: number;
          day?: number;
          weekday?: number;
          hour?: number;
          minute?: number;
          second?: number;
        };
        allowWhileIdle: boolean;
      };
    }
  | {
      every: {
        interval: "year" | "month" | "twoweeks" | "week" | "day" | "hour" | "minute" | "second";
        count: number;
        allowWhileIdle: boolean;
      };
    };

/** A notification. Only `title`, `body` and `sound` show on a desktop; the rest is accepted and checked. */
export interface NotificationOptions {
  /** A signed 32-bit number; random when absent. */
  id?: number;
  channelId?: string | null;
  /** The product's name ("Pelmo") when absent. */
  title?: string | null;
  body?: string | null;
  schedule?: NotificationSchedule | null;
  largeBody?: string | null;
  summary?: string | null;
  actionTypeId?: string | null;
  group?: string | null;
  groupSummary?: boolean;
  /** A system sound's name; silent when absent or empty. */
  sound?: string | null;
  inboxLines?: string[];
  icon?: string | null;
  largeIcon?: string | null;
  iconColor?: string | null;
  attachments?: Array<{ id: string; url: string }>;
  extra?: Record<string, unknown>;
  ongoing?: boolean;
  autoCancel?: boolean;
  silent?: boolean;
}

/** Shows a notification (a text is its title). Resolves once it has been handed on for display. */
export async function sendNotification(options: NotificationOptions | string): Promise<void> {
  await invokeCommand("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options });
}

/** Asks for permission to notify; the program always answers "granted". */
export function requestNotificationPermission(): Promise<NotificationPermission> {
  return invokeCommand("plugin:notification|request_permission");
}

export function isNotificationPermissionGranted(): Promise<boolean> {
  return invokeCommand("plugin:notification|is_permission_granted");
}
