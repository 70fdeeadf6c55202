#!/usr/bin/python3
"""A stand-in for the Devin CLI that speaks the Agent Client Protocol, for the tests.

Its settings are the JSON list [MODEL, ASK, ANSWER] in the file beside it named after it with
".json" added. It answers initialize and session/new (session "s1", model MODEL), then each
prompt: with ASK it first asks permission for an edit and answers "разрешено" or "отказано" by
the option chosen, otherwise it answers ANSWER. It ends at the end of its input.
"""
import json
import sys

MODEL, ASK, ANSWER = json.load(open(__file__ + ".json"))


def send(message):
    sys.stdout.write(json.dumps(message, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def read(match):
    for line in sys.stdin:
        message = json.loads(line)
        if match(message):
            return message
    sys.exit(0)


init = read(lambda m: m.get("method") == "initialize")
send({"jsonrpc": "2.0", "id": init["id"], "result": {"protocolVersion": 1}})
new = read(lambda m: m.get("method") == "session/new")
send({"jsonrpc": "2.0", "id": new["id"], "result": {"sessionId": "s1", "models": {"currentModelId": MODEL}}})
while True:
    prompt = read(lambda m: m.get("method") == "session/prompt")
    text = ANSWER
    if ASK:
        send({"jsonrpc": "2.0", "id": "ask-1", "method": "session/request_permission", "params": {
            "sessionId": "s1",
            "toolCall": {"toolCallId": "t1", "kind": "edit", "title": "Записать заметку",
                         "rawInput": {"path": "note.txt"}},
            "options": [{"kind": "allow_once", "optionId": "allow"}, {"kind": "reject_once", "optionId": "reject"}]}})
        reply = read(lambda m: m.get("id") == "ask-1" and "method" not in m)
        chosen = reply.get("result", {}).get("outcome", {}).get("optionId")
        text = "разрешено" if chosen == "allow" else "отказано"
    send({"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "s1", "update": {
        "sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": text}}}})
    send({"jsonrpc": "2.0", "id": prompt["id"], "result": {"stopReason": "end_turn"}})
