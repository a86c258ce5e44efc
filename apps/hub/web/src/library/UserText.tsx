// A text from outside (a title, a tag, a name) inside the library's views: isolated from the
// text around it, so that its direction cannot move what stands beside it, and with its
// directional formatting characters shown rather than acting. A text without right-to-left
// characters is laid out the same without the isolating element, and goes without it: the grid
// makes and drops several of these in every card.
import { needsIsolation, shownText } from "../lib/text";

export function UserText({ text }: { text: string }) {
  const shown = shownText(text);
  return needsIsolation(shown) ? <bdi>{shown}</bdi> : shown;
}
