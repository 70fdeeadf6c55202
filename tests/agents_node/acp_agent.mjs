// An ACP agent built on the protocol's own SDK, for the ACP adapter's tests. One session, one
// prompt: it streams two message chunks around a tool call, asks the client's permission for the
// call, tries a client method the client did not offer, and ends the turn. What it received is
// written to "acp-agent.log.json" in its working directory.
import * as acp from "@agentclientprotocol/sdk";
import fs from "node:fs";
import { Readable, Writable } from "node:stream";

const log = { pid: process.pid };
const save = () => fs.writeFileSync("acp-agent.log.json", JSON.stringify(log));

const text = (t) => ({ type: "text", text: t });

const app = acp
  .agent()
  .onRequest(acp.methods.agent.initialize, ({ params }) => {
    log.initialize = params;
    save();
    return { protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: {} };
  })
  .onRequest(acp.methods.agent.session.new, ({ params }) => {
    log.session_new = params;
    save();
    return { sessionId: "sdk-1" };
  })
  .onRequest(acp.methods.agent.session.prompt, async ({ params, client }) => {
    log.prompt = params.prompt;
    const update = (u) => client.notify(acp.methods.client.session.update, { sessionId: "sdk-1", update: u });
    await update({ sessionUpdate: "agent_message_chunk", content: text("Привет") });
    const toolCall = { toolCallId: "c1", title: "Правка", kind: "edit", status: "pending", rawInput: { path: "a.txt" } };
    await update({ sessionUpdate: "tool_call", ...toolCall });
    const answer = await client.request(acp.methods.client.session.requestPermission, {
      sessionId: "sdk-1",
      toolCall,
      options: [
        { optionId: "allow-always", name: "Всегда", kind: "allow_always" },
        { optionId: "allow", name: "Да", kind: "allow_once" },
        { optionId: "reject", name: "Нет", kind: "reject_once" },
      ],
    });
    log.permission = answer;
    try {
      await client.request(acp.methods.client.fs.readTextFile, { sessionId: "sdk-1", path: "/etc/hosts" });
      log.read = "answered";
    } catch (e) {
      log.read = { code: e.code };
    }
    await update({ sessionUpdate: "tool_call_update", toolCallId: "c1", status: "completed", content: [] });
    await update({ sessionUpdate: "agent_message_chunk", content: text(", мир") });
    save();
    return { stopReason: "end_turn" };
  });

const connection = app.connect(acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin)));
await connection.closed;
