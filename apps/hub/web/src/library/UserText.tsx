// A text from outside (a title, a tag, a name) inside the library's views: isolated from the
// text around it, so that its direction cannot move what stands beside it, and with its
// directional formatting characters shown rather than acting.
import { shownText } from "../lib/text";

export function UserText({ text }: { text: string }) {
  return <bdi>{shownText(text)}</bdi>;
}
