// One tool panel's error boundary: an error thrown while a tool's view is built or redrawn stops
// at its panel, so the shell and the other tools go on.
import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";
import { Icon } from "../brand/icons";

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
          <pre data-selectable data-testid={`tool-crashed-message-${toolId}`} className="overflow-auto rounded-md bg-well p-3 font-mono text-xs break-words whitespace-pre-wrap text-fg-secondary">
            {error.message || String(error)}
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
