// Placeholder page until the real one is built: takes the launch token from
// the address, then lists the spaces through the bridge.
const fragment = new URLSearchParams(location.hash.slice(1));
if (fragment.has("token")) {
  sessionStorage.setItem("vantrel.token", fragment.get("token"));
  history.replaceState(null, "", location.pathname + location.search);
}

async function call(method, args) {
  const response = await fetch("/bridge/call", {
    method: "POST",
    headers: {"Content-Type": "application/json",
              "X-Vantrel-Token": sessionStorage.getItem("vantrel.token") ?? ""},
    body: JSON.stringify({id: crypto.randomUUID(), method, args}),
  });
  if (!response.ok) throw new Error(`The bridge answered ${response.status}`);
  const answer = await response.json();
  if ("error" in answer) throw new Error(answer.error);
  return answer.value;
}

call("Spaces", []).then((spaces) => {
  const list = document.getElementById("spaces");
  for (const [id, name] of Object.entries(spaces)) {
    const item = document.createElement("li");
    item.textContent = id === "" ? name : `${name} (${id})`;
    list.append(item);
  }
}, (error) => {
  document.getElementById("status").textContent = `Error: ${error.message}`;
});
