// The JSONPath filter's worker: one query per worker, answered once.
import { evaluateJSONPath } from "./jsonpath";

self.onmessage = (event: MessageEvent<{ body: string; expression: string }>) => {
  self.postMessage(evaluateJSONPath(event.data.body, event.data.expression));
};
