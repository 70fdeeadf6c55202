// The reader's place in the message flow across a layout change (the panel shown or hidden,
// focus mode, a resize), which reflows every message: a flow read at its end stays at its end;
// otherwise the message at the top edge of the view keeps the same share of itself above that
// edge, so a long message shows the same lines after it reflows. Text that arrives on its own (a
// streamed answer) is followed only by a reader at the end.

const END_SLACK_PX = 2;

// Is the flow read at its end (or too short to scroll)?
export function atFlowEnd(flow) {
  return flow.scrollHeight - flow.scrollTop - flow.clientHeight <= END_SLACK_PX;
}

export function keepReadingPlace(flow, change) {
  if (!flow) return change();
  const atEnd = atFlowEnd(flow);
  const edge = flow.getBoundingClientRect().top;
  const anchor = Array.from(flow.children).find((el) => el.getBoundingClientRect().bottom > edge);
  const before = anchor ? anchor.getBoundingClientRect() : null;
  const share = before && before.height > 0 ? (edge - before.top) / before.height : 0;
  const result = change();
  if (atEnd) {
    flow.scrollTop = flow.scrollHeight;
  } else if (anchor && anchor.isConnected) {
    const after = anchor.getBoundingClientRect();
    flow.scrollTop += after.top + share * after.height - flow.getBoundingClientRect().top;
  }
  return result;
}
