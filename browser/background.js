// KovaroDL's extension: every way of sending a link (the link's menu, the page's menu, the
// toolbar button) goes through kovarodlSend, which asks the program, the native host.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "org.example.kovarodl";
const MENU_ID = "kovarodl-download";

function text(name, substitution) {
  return api.i18n.getMessage(name, substitution === undefined ? undefined : [String(substitution)]);
}

function isWebAddress(url) {
  return typeof url === "string" && /^https?:\/\//i.test(url);
}

// The badge and the title tell what became of the last links sent.
async function showResult(reply) {
  let badge = "";
  let title = text("actionTitle");
  if (reply.error !== undefined) {
    badge = "!";
    title = text("errorTitle", reply.error);
  } else if ((reply.skipped ?? []).length > 0) {
    badge = String(reply.skipped.length);
    title = text("skippedTitle", reply.skipped.length);
  } else if (reply.accepted > 0) {
    badge = "\u2713";
    title = text("sentTitle", reply.accepted);
  }
  try {
    await api.action.setBadgeText({ text: badge });
    await api.action.setTitle({ title });
  } catch (e) {
    // A badge that cannot be shown changes nothing of the reply.
  }
}

// Resolves with the host's reply, {"accepted": N, "skipped": [...]}, or with {"error": "..."}
// when the host is missing or failed; never rejects.
async function kovarodlSend(links) {
  let reply;
  try {
    if (!Array.isArray(links) || !links.every((link) => typeof link === "string")) {
      throw new Error("links must be a list of strings");
    }
    reply = await api.runtime.sendNativeMessage(HOST, { links });
    if (reply === undefined || reply === null || typeof reply !== "object") {
      reply = { error: "no reply" };
    }
  } catch (e) {
    reply = { error: String((e && e.message) || e) };
  }
  await showResult(reply);
  return reply;
}
globalThis.kovarodlSend = kovarodlSend;

function createMenu() {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({
      id: MENU_ID,
      title: text("menuDownload"),
      contexts: ["link", "page"],
      targetUrlPatterns: ["http://*/*", "https://*/*"],
      documentUrlPatterns: ["http://*/*", "https://*/*"],
    });
  });
}

api.runtime.onInstalled.addListener(createMenu);
api.runtime.onStartup.addListener(createMenu);

api.contextMenus.onClicked.addListener((info, tab) => {
  if (info.menuItemId !== MENU_ID) return;
  const url = info.linkUrl ?? info.pageUrl ?? (tab && tab.url);
  if (isWebAddress(url)) kovarodlSend([url]);
});

api.action.onClicked.addListener((tab) => {
  if (tab && isWebAddress(tab.url)) kovarodlSend([tab.url]);
});
