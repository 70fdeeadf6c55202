// Reads one raw message with mailparser and prints what it understood as one JSON object, for
// the C++ mail tests to compare with what the draft meant.
// Usage: node parse_mail.mjs MESSAGE_FILE
import { readFile } from 'node:fs/promises';
import { simpleParser } from 'mailparser';

const [file] = process.argv.slice(2);
const parsed = await simpleParser(await readFile(file));
const addresses = (field) => (field ? field.value.map((a) => ({ name: a.name, address: a.address })) : []);
console.log(JSON.stringify({
  subject: parsed.subject ?? null,
  from: addresses(parsed.from),
  to: addresses(parsed.to),
  cc: addresses(parsed.cc),
  bcc: addresses(parsed.bcc),
  messageId: parsed.messageId ?? null,
  inReplyTo: parsed.inReplyTo ?? null,
  text: parsed.text ?? null,
  attachments: parsed.attachments.map((a) => ({
    filename: a.filename ?? null,
    contentType: a.contentType,
    content: a.content.toString('base64'),
  })),
}));
