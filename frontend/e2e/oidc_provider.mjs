// A certified OpenID Connect provider on 127.0.0.1 for the sign-in tests, with
// a protected API and a few test hooks. Prints "PORT <n>" once it listens.
//
//   node oidc_provider.mjs [--access-ttl SECONDS] [--slow-down]
//
// Clients: "native" (public, loopback redirect on any port, PKCE, the code,
// device and refresh grants) and "service" (secret "service-secret": client
// credentials, refresh and the code grant with client_secret_basic or
// client_secret_post).
import { createServer } from "node:http";
import Provider from "oidc-provider";

// Standard output says the port and is then closed by the reader: the
// provider's notices go to standard error.
// Its warnings about a development setup are what this setup is for.
console.log = console.info = (...parts) => process.stderr.write(`${parts.join(" ")}\n`);
console.warn = (...parts) => {
  if (!String(parts[0]).startsWith("oidc-provider WARNING")) process.stderr.write(`${parts.join(" ")}\n`);
};
process.stdout.on("error", () => {});

const option = (name) => process.argv.includes(name);
const valueOf = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at < 0 ? fallback : Number(process.argv[at + 1]);
};
const accessTtl = valueOf("--access-ttl", 3600);

const server = createServer();
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const issuer = `http://127.0.0.1:${server.address().port}`;

const provider = new Provider(issuer, {
  clients: [
    {
      client_id: "native",
      application_type: "native",
      token_endpoint_auth_method: "none",
      redirect_uris: ["http://127.0.0.1/callback"],
      grant_types: ["authorization_code", "refresh_token", "urn:ietf:params:oauth:grant-type:device_code"],
      response_types: ["code"],
    },
    {
      client_id: "service",
      client_secret: "service-secret",
      application_type: "native",
      redirect_uris: ["http://127.0.0.1/callback"],
      grant_types: ["client_credentials", "authorization_code", "refresh_token", "password"],
      response_types: ["code"],
    },
  ],
  scopes: ["openid", "offline_access", "api"],
  cookies: { keys: ["oidc-test-cookies"] },
  features: {
    clientCredentials: { enabled: true },
    deviceFlow: { enabled: true },
    devInteractions: { enabled: true },
    revocation: { enabled: true },
  },
  pkce: { required: () => true, methods: ["S256"] },
  rotateRefreshToken: true,
  issueRefreshToken: async (ctx, client, code) =>
    client.grantTypeAllowed("refresh_token") && code.scopes.has("offline_access"),
  ttl: { AccessToken: accessTtl, ClientCredentials: accessTtl, DeviceCode: 300, Interaction: 300 },
  findAccount: async (ctx, sub) => ({ accountId: sub, claims: async () => ({ sub, name: `User ${sub}` }) }),
  // The test client keeps offline_access without the consent prompt's extra step.
  loadExistingGrant: async (ctx) => {
    const grantId = ctx.oidc.result?.consent?.grantId || ctx.oidc.session.grantIdFor(ctx.oidc.client.clientId);
    if (grantId) return ctx.oidc.provider.Grant.find(grantId);
    return undefined;
  },
});
provider.proxy = false;

// The legacy password grant, which the provider leaves to be added: alice's
// password is "secret".
provider.registerGrantType(
  "password",
  async (ctx, next) => {
    const { username, password } = ctx.oidc.params;
    if (username !== "alice" || password !== "secret") {
      ctx.status = 400;
      ctx.body = { error: "invalid_grant", error_description: "wrong user name or password" };
      return;
    }
    const token = new ctx.oidc.provider.AccessToken({
      accountId: username,
      client: ctx.oidc.client,
      scope: "api",
      gty: "password",
    });
    ctx.body = { access_token: await token.save(), token_type: "Bearer", expires_in: token.expiration, scope: "api" };
    await next();
  },
  ["username", "password", "scope"],
);

const counts = { token: 0, refresh: 0, device: 0 };
const polls = [];
let slowedDown = false;

async function tokenOf(ctx) {
  const header = ctx.get("authorization");
  const query = ctx.query.access_token;
  const value = header.startsWith("Bearer ") ? header.slice(7) : query;
  if (!value) return undefined;
  return (await provider.AccessToken.find(value)) ?? (await provider.ClientCredentials.find(value));
}

provider.use(async (ctx, next) => {
  if (ctx.path === "/api") {
    const token = await tokenOf(ctx);
    if (!token) {
      ctx.status = 401;
      ctx.set("WWW-Authenticate", 'Bearer error="invalid_token"');
      ctx.body = { error: "invalid_token" };
      return;
    }
    ctx.body = { sub: token.accountId ?? null, client: token.clientId, scope: token.scope };
    return;
  }
  if (ctx.path === "/test/counts") {
    ctx.body = { ...counts, polls };
    return;
  }
  // Ends a token as a server-side revocation would: ?access=... or ?refresh=...
  if (ctx.path === "/test/revoke") {
    const { access, refresh } = ctx.query;
    if (access) await (await provider.AccessToken.find(access))?.destroy();
    if (refresh) await (await provider.RefreshToken.find(refresh))?.destroy();
    ctx.body = { revoked: true };
    return;
  }
  await next();
  if (ctx.path === "/token" && ctx.method === "POST") {
    counts.token += 1;
    const grant = ctx.oidc?.params?.grant_type;
    if (grant === "refresh_token") counts.refresh += 1;
    if (grant === "urn:ietf:params:oauth:grant-type:device_code") {
      counts.device += 1;
      polls.push(Date.now());
      // The first poll, still pending, is told to slow down.
      if (option("--slow-down") && !slowedDown && ctx.status === 400) {
        slowedDown = true;
        ctx.body = { error: "slow_down", error_description: "poll more slowly" };
      }
    }
  }
  // A short interval keeps the device tests quick; the client must follow it.
  if (ctx.path === "/device/auth" && ctx.body && typeof ctx.body === "object") ctx.body.interval = 1;
});

server.on("request", provider.callback());
process.stdout.write(`PORT ${server.address().port}\n`);
