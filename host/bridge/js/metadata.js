// Labels of the window and web view that hold this page.
Object.defineProperty(window.__PELMO__, 'metadata', {
  value: {
    currentWindow: { label: __PELMO_TEMPLATE_WINDOW_LABEL__ },
    currentWebview: { label: __PELMO_TEMPLATE_WEBVIEW_LABEL__ },
  },
  enumerable: false,
  writable: false,
  configurable: false,
});
