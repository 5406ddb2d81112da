import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, test, vi } from "vitest";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(cleanup);

test("a view that throws shows its error beside views that go on, and can be reset", () => {
  let failing = true;
  function View() {
    if (failing) throw new TypeError("bad result");
    return <p>View again</p>;
  }
  const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
  const reset = vi.fn(() => (failing = false));
  render(
    <>
      <ErrorBoundary onReset={reset}>
        <View />
      </ErrorBoundary>
      <button>Send</button>
    </>,
  );
  quiet.mockRestore();
  expect(screen.getByRole("alert").textContent).toContain("Something went wrong in this view");
  expect(screen.getByRole("alert").textContent).toContain("TypeError: bad result");
  expect(screen.getByRole("button", { name: "Send" })).toBeDefined();
  fireEvent.click(screen.getByRole("button", { name: "Reset view" }));
  expect(reset).toHaveBeenCalledOnce();
  expect(screen.getByText("View again")).toBeDefined();
  expect(screen.queryByRole("alert")).toBeNull();
});
