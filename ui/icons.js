// Line icons on a 24-unit grid, stroked in the current colour (style.css
// sets size, stroke width, caps and joins for every svg inside an icon
// button).

const svg = (body) => `<svg viewBox="0 0 24 24" aria-hidden="true">${body}</svg>`;

export const ICON = {
  copy: svg(
    '<rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1"/>',
  ),
  check: svg('<path d="M20 6 9 17l-5-5"/>'),
  redo: svg('<path d="M3 12a9 9 0 1 0 3-6.7L3 8"/><path d="M3 3v5h5"/>'),
  folder: svg('<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>'),
  play: svg('<path d="M7 4.5v15l12-7.5z"/>'),
  pause: svg('<path d="M8 5v14M16 5v14"/>'),
  // A bin with a lid.
  delete: svg('<path d="M4 7h16M10 3h4M6 7l1 13a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1l1-13M10 11v6M14 11v6"/>'),
  // An arrow out of a tray.
  export: svg('<path d="M12 15V3M7 8l5-5 5 5M4 14v5a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-5"/>'),
  // A gear: eight teeth around a hub.
  gear: svg('<path d="M19.4 10.2 21.9 10.6 21.9 13.4 19.4 13.8 18.5 15.9 20.0 18.0 18.0 20.0 15.9 18.5 13.8 19.4 13.4 21.9 10.6 21.9 10.2 19.4 8.1 18.5 6.0 20.0 4.0 18.0 5.5 15.9 4.6 13.8 2.1 13.4 2.1 10.6 4.6 10.2 5.5 8.1 4.0 6.0 6.0 4.0 8.1 5.5 10.2 4.6 10.6 2.1 13.4 2.1 13.8 4.6 15.9 5.5 18.0 4.0 20.0 6.0 18.5 8.1z"/><circle cx="12" cy="12" r="3"/>'),
};

// An icon button of the reading pane's tool rows.
export function tool(action, label) {
  return `<button type="button" class="icon" data-act="${action}" aria-label="${label}" title="${label}">${ICON[action]}</button>`;
}
