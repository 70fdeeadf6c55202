// Drives tolva-office-tools with the official MCP TypeScript SDK client over stdio and prints
// what the server answered as one JSON object, for the C++ test to check.
// Usage: node office_tools_client.mjs SERVER_PATH DOCUMENT_PATH
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ListResourcesResultSchema } from '@modelcontextprotocol/sdk/types.js';

const [server, document] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: server, args: [], stderr: 'inherit' });
const client = new Client({ name: 'tolva-test-client', version: '1.0.0' });
const report = {};
const timer = setTimeout(() => {
  console.error('the MCP session did not finish in time');
  process.exit(3);
}, 60000);
try {
  await client.connect(transport);
  report.serverVersion = client.getServerVersion();
  report.capabilities = client.getServerCapabilities();
  report.ping = await client.ping();
  report.tools = (await client.listTools()).tools;
  report.read = await client.callTool({ name: 'office_read_document', arguments: { path: document, max_chars: 10 } });
  report.readDefault = await client.callTool({ name: 'office_read_document', arguments: { path: document } });
  report.unknownTool = await client.callTool({ name: 'Office_Read_Document', arguments: {} });
  report.refused = await client.callTool({ name: 'office_read_document', arguments: { path: '/etc/shadow' } });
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
