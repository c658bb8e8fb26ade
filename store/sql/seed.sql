-- The rows the installed database ships with. The mail engine looks the
-- built-in commands and the error responses up by alias and relies on them;
-- the built-in aliases are compared exactly, case included.
--
-- Texts are written here with plain line breaks; the last statements turn
-- every memo's breaks into CR LF, the form the program stores.

BEGIN;

INSERT INTO commands ("alias", "subject line", "response text", "enabled", "exactmatch", "user level", "description", "defaultcommand") VALUES
('Subscribe', 'Welcome to <%%BLOGNAME%%>',
'Hello,

you are now subscribed to <%%BLOGNAME%%> by <%%AUTHOR%%>.
New items will reach you as they are published.

To leave the list at any time, send a message to <%%QPADDRESS%%>
with the subject "Unsubscribe".

Subscribed on <%%DATE%%>.',
 1, 1, 1, 'Join the mailing list', 1),

('Unsubscribe', 'Goodbye from <%%BLOGNAME%%>',
'Hello,

you have been removed from <%%BLOGNAME%%> and will receive no further mailings.

To join again, send a message to <%%QPADDRESS%%> with the subject "Subscribe".',
 1, 1, 1, 'Leave the mailing list', 1),

('Change to HTML', 'Your mail format is now HTML',
'Hello,

from now on <%%BLOGNAME%%> will send you its mail as HTML.

To go back to plain text, send a message to <%%QPADDRESS%%>
with the subject "Change to text".',
 1, 1, 1, 'Receive mail from the list as HTML', 1),

('Change to text', 'Your mail format is now text',
'Hello,

from now on <%%BLOGNAME%%> will send you its mail as plain text.

To receive HTML mail instead, send a message to <%%QPADDRESS%%>
with the subject "Change to HTML".',
 1, 1, 1, 'Receive mail from the list as plain text', 1),

('Get', 'Your requested item from <%%BLOGNAME%%>',
'Here is the item you asked for, sent on <%%DATE%%> at <%%TIME%%>.',
 1, 1, 1, 'Get an item: "Get" followed by the item''s name', 1),

('List', 'Items available from <%%BLOGNAME%%>',
'Hello,

these are the items you can ask <%%BLOGNAME%%> for. Send a message to
<%%QPADDRESS%%> with the subject "Get" followed by the item''s name.

<%%GETLIST%%>

List made on <%%DATE%%>.',
 1, 1, 1, 'List the items that can be requested', 1),

('Reply', 'Your reply to <%%AUTHOR%%>',
'Thank you, your message has been passed on to <%%AUTHOR%%>.',
 1, 1, 1, 'Send a message to the author', 1),

('Help', 'Help for <%%BLOGNAME%%>',
'Hello,

<%%BLOGNAME%%> by <%%AUTHOR%%> answers mail sent to <%%QPADDRESS%%>.
Put one of these commands in the subject of your message:

<%%COMMANDLIST%%>

Help sent on <%%DATE%%>.',
 1, 1, 1, 'How to use this list', 1);

INSERT INTO errorresponse ("alias", "subject", "body") VALUES
('Command not available', 'Not available',
'Hello,

the command or item you asked for ("<%%SUBJECT%%>") is not available to you.
Send a message to <%%QPADDRESS%%> with the subject "Help" for the list of
commands you can use.'),

('No Text', 'No text version',
'Hello,

the item you asked for ("<%%SUBJECT%%>") exists only as HTML.
Send a message to <%%QPADDRESS%%> with the subject "Change to HTML"
to receive HTML mail, then ask for the item again.'),

('Already Subscribed', 'Already subscribed',
'Hello,

you are already subscribed to <%%BLOGNAME%%>; nothing has changed.'),

('Not Subscribed', 'Not subscribed',
'Hello,

you are not subscribed to <%%BLOGNAME%%>, so there was nothing to leave.'),

('Ignored', 'Address ignored',
'Hello,

<%%BLOGNAME%%> has received the same message from you too many times in a row.
Further mail from your address will be ignored.'),

('Confirm request', 'Confirm <%%TOKEN%%>',
'Hello,

on <%%REQUESTTIME%%> <%%BLOGNAME%%> was asked by mail to <%%REQUEST%%>
the address <%%REQUESTER%%>.

If you asked for it, reply to this message and keep the subject as it is
(it carries the code <%%TOKEN%%>), or send a message to <%%QPADDRESS%%>
with the subject "Confirm <%%TOKEN%%>". The code works for 7 days and only
from <%%REQUESTER%%>.

If you did not ask for it, ignore this message: nothing changes.');

-- Memo fields hold CR LF breaks whatever line ends this file was saved with.
UPDATE commands SET "response text" =
    replace(replace("response text", char(13), ''), char(10), char(13) || char(10));
UPDATE errorresponse SET "body" =
    replace(replace("body", char(13), ''), char(10), char(13) || char(10));

COMMIT;
