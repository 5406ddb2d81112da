// Keeps a throw in one view from blanking the window: the view shows the
// error and can be reset, and everything around it goes on working.
import { Component, type ReactNode } from "react";
import { errorText } from "../bridge";

interface Props {
  children: ReactNode;
  // Called before the view renders again, to drop what made it fail.
  onReset?: () => void;
  // The failure of a view that is out of sight stays out of sight.
  hidden?: boolean;
}

interface State {
  error: unknown;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error("Unknown error") };
  }

  reset = () => {
    this.props.onReset?.();
    this.setState({ error: null });
  };

  render() {
    if (this.state.error === null) return this.props.children;
    return (
      <div className="view-failure" role="alert" hidden={this.props.hidden}>
        <p>Something went wrong in this view</p>
        <pre className="error">{errorText(this.state.error)}</pre>
        <button className="text-button" onClick={this.reset}>
          Reset view
        </button>
      </div>
    );
  }
}
