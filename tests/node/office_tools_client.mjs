// Drives tolva-office-tools with the official MCP TypeScript SDK client over stdio and prints
// what the server answered as one JSON object, for the C++ test to check.
// Usage: node office_tools_client.mjs PLAN_PATH
// The plan is a JSON object: {"command": server path, "args": [...], "env": {...}, "cwd": folder,
// "calls": [{"name": tool, "arguments": {...}}, ...]}. The report holds the server's version and
// capabilities, the ping answer, the tool list, one "results" entry per call (the SDK's tool
// result) and how an unknown method was refused.
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListResourcesResultSchema } from '@modelcontextprotocol/sdk/types.js';

const plan = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const transport = new StdioClientTransport({
  command: plan.command,
  args: plan.args ?? [],
  env: plan.env,
  cwd: plan.cwd,
  stderr: 'inherit',
});
const client = new Client({ name: 'tolva-test-client', version: '1.0.0' });
const report = { results: [] };
const timer = setTimeout(() => {
  console.error('the MCP session did not finish in time');
  process.exit(3);
}, 90000);
try {
  await client.connect(transport);
  report.serverVersion = client.getServerVersion();
  report.capabilities = client.getServerCapabilities();
  report.ping = await client.ping();
  report.tools = (await client.listTools()).tools;
  for (const call of plan.calls ?? []) {
    report.results.push(await client.callTool({ name: call.name, arguments: call.arguments }));
  }
  try {
    await client.request({ method: 'resources/list', params: {} }, ListResourcesResultSchema);
    report.unknownMethod = 'answered';
  } catch (error) {
    report.unknownMethod = { code: error.code, message: error.message };
  }
  await client.close();
} catch (error) {
  console.error(String(error?.stack ?? error));
  process.exit(2);
}
clearTimeout(timer);
process.stdout.write(JSON.stringify(report));
