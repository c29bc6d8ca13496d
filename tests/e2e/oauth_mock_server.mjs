// Runs the npm package oauth2-mock-server under the /oauth prefix our client uses, and adds
// the token members our client requires. Prints the port on its first line.
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

const moduleDir = process.argv[2];
const { OAuth2Server, Events } = await import(
  pathToFileURL(path.join(moduleDir, "node_modules", "oauth2-mock-server", "dist", "index.mjs")).href
);

const server = new OAuth2Server();
await server.issuer.keys.generate("RS256");
server.service.on(Events.BeforeResponse, (response) => {
  if (response.statusCode === 200) {
    response.body.refresh_expires_in = 86400;
    response.body.org_id = "mock-org";
  }
});

const handler = server.service.requestHandler;
const front = http.createServer((req, res) => {
  if (req.url.startsWith("/oauth/")) {
    req.url = req.url.slice("/oauth".length);
    handler(req, res);
    return;
  }
  res.statusCode = 404;
  res.end("no route");
});
front.listen(0, "127.0.0.1", () => {
  server.issuer.url = `http://127.0.0.1:${front.address().port}/oauth`;
  process.stdout.write(`${front.address().port}\n`);
});
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
