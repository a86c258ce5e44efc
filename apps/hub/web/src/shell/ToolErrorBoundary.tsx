// One tool panel's error boundary: an error thrown while a tool's view is built or redrawn stops
// at its panel, so the shell and the other tools go on.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { Icon } from "../brand/icons";
import { cutText } from "../lib/text";

/** A thrown value as an error object: non-errors become one whose message is their text form. */
export function asError(thrown: unknown): Error {
  if (thrown instanceof Error) return thrown;
  let text: string;
  try {
    text = String(thrown);
  } catch {
    text = Object.prototype.toString.call(thrown);
  }
  return new Error(text);
}

// JavaScriptCore quotes the failing source in its messages ("null is not an object (evaluating
// 'n.adult.length')", "t.map is not a function. (In 't.map(e)', 't.map' is undefined)"): in a
// minified build that is a piece of minified code. The panel shows the sentence before it; the hub
// log keeps the whole message and the stack.
const SOURCE_EXCERPT = /\.?\s*\((?:evaluating|In|near) '[\s\S]*\)\s*$/;

/** The longest message the panel shows; the log has all of it. */
const SHOWN_MESSAGE_LIMIT = 300;

/** An error's message as the panel shows it: without quoted source, and cut to a short text. */
export function shownMessage(error: Error): string {
  const message = error.message || String(error);
  const sentence = message.replace(SOURCE_EXCERPT, "").trim();
  return cutText(sentence || message, SHOWN_MESSAGE_LIMIT) ?? "";
}

export interface ToolErrorBoundaryProps {
  toolId: string;
  toolName: string;
  onError(error: Error, componentStack: string | undefined): void;
  children?: ReactNode;
}

interface State {
  error: Error | null;
  /** Counts reloads: each one builds the tool's view again from nothing. */
  generation: number;
}

export class ToolErrorBoundary extends Component<ToolErrorBoundaryProps, State> {
  state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(thrown: unknown): Partial<State> {
    return { error: asError(thrown) };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo): void {
    this.props.onError(this.state.error ?? asError(thrown), info.componentStack ?? undefined);
  }

  private reload = () => {
    this.setState((state) => ({ error: null, generation: state.generation + 1 }));
  };

  render(): ReactNode {
    const { error, generation } = this.state;
    if (error === null) return <Fragment key={generation}>{this.props.children}</Fragment>;
    const { toolId, toolName } = this.props;
    return (
      <div className="flex h-full items-center justify-center p-6">
        <div role="alert" data-testid={`tool-crashed-${toolId}`} className="flex w-full max-w-md flex-col gap-3 rounded-xl border border-danger/40 bg-card p-5">
          <p className="flex items-center gap-2 text-base font-semibold text-fg">
            <Icon name="alert" size={18} className="text-danger" />
            {toolName} stopped working
          </p>
          <p className="text-sm text-fg-secondary">The other tools are not affected. The error was written to the hub log.</p>
          <pre
            data-selectable
            data-testid={`tool-crashed-message-${toolId}`}
            className="max-h-40 overflow-auto rounded-md bg-well p-3 font-mono text-xs wrap-anywhere whitespace-pre-wrap text-fg-secondary"
          >
            {shownMessage(error)}
          </pre>
          <button type="button" className="btn btn-primary gap-2 self-start" data-testid={`tool-reload-${toolId}`} onClick={this.reload}>
            <Icon name="refresh" size={14} />
            Reload tool
          </button>
        </div>
      </div>
    );
  }
}
