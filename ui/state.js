// The page's state, shared by its views. Only the page's own actions change
// `recording` (the record button, or adopting a recording the core already
// runs); the core's figures never clear it.

export const page = {
  recording: false, // the page believes a recording runs
  busy: false, // a start or stop call is in flight
  selected: null, // id of the selected meeting; only `select` in reader.js sets it
  tab: "summary", // pane in front when the reading pane is narrow
  progress: new Map(), // meeting id -> last "progress" payload {id, done, total}
  copies: { summary: "", transcript: "" }, // raw texts for the copy buttons
  account: "", // e-mail of the signed-in user
  query: "", // the search field's words; empty: the whole list
};

export const $ = (id) => document.getElementById(id);
