-- Brings a Quillpost database made by an earlier version up to the current
-- schema.sql. Every statement may run again on an upgraded or new database
-- without harm; the build/install step runs it on an existing database
-- (sqlite3 -bail Quillpost.db ".read upgrade.sql"). Never run by the program.

-- Bounce handling.
CREATE TABLE IF NOT EXISTS bounces (
    "email"       TEXT COLLATE NOCASE PRIMARY KEY,
    "score"       INTEGER NOT NULL,
    "firstbounce" TEXT,
    "lastbounce"  TEXT,
    "laststatus"  TEXT
);

-- Bounces read from every kind of failure notice: the last reason and the
-- unsubscription mark, and the mail sent, which a notice is matched to.
CREATE TABLE IF NOT EXISTS bouncenotes (
    "email"        TEXT COLLATE NOCASE PRIMARY KEY,
    "lastreason"   TEXT,
    "unsubscribed" TEXT
);
CREATE TABLE IF NOT EXISTS sentmail (
    "messageid"  TEXT COLLATE BINARY PRIMARY KEY,
    "sentat"     TEXT NOT NULL,
    "recipients" TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS "sentmail_sentat" ON sentmail ("sentat");

-- "Give up after" for messages whose answer cannot be sent.
CREATE TABLE IF NOT EXISTS pendingsince (
    "row"   INTEGER PRIMARY KEY,
    "since" TEXT NOT NULL
);

-- Mails accepted for a pending message, so none is sent twice after a stop.
CREATE TABLE IF NOT EXISTS answered (
    "row"   INTEGER PRIMARY KEY,
    "sends" INTEGER NOT NULL
);

-- Confirmation by reply.
CREATE TABLE IF NOT EXISTS confirmations (
    "email"  TEXT NOT NULL COLLATE NOCASE,
    "action" TEXT NOT NULL,
    "issued" TEXT NOT NULL,
    "used"   TEXT
);
CREATE INDEX IF NOT EXISTS "confirmations_email" ON confirmations ("email" COLLATE NOCASE);

-- Its request text, for the administrator to edit; a row already there stays.
INSERT OR IGNORE INTO errorresponse ("alias", "subject", "body") VALUES
('Confirm request', 'Confirm <%%TOKEN%%>',
'Hello,

on <%%REQUESTTIME%%> <%%BLOGNAME%%> was asked by mail to <%%REQUEST%%>
the address <%%REQUESTER%%>.

If you asked for it, reply to this message and keep the subject as it is
(it carries the code <%%TOKEN%%>), or send a message to <%%QPADDRESS%%>
with the subject "Confirm <%%TOKEN%%>". The code works for 7 days and only
from <%%REQUESTER%%>.

If you did not ask for it, ignore this message: nothing changes.');
UPDATE errorresponse SET "body" = replace(replace("body", char(13), ''), char(10), char(13) || char(10))
    WHERE "alias" = 'Confirm request' AND instr("body", char(13)) = 0;

-- Statistics: the daily record, the reach of each broadcast, and the mark
-- that makes the next start rebuild earlier days from the activity log once.
CREATE TABLE IF NOT EXISTS dailystats (
    "day"             TEXT PRIMARY KEY,
    "members"         INTEGER,
    "subscribed"      INTEGER,
    "newmembers"      INTEGER,
    "unsubscriptions" INTEGER,
    "subscribe"       INTEGER,
    "unsubscribe"     INTEGER,
    "get"             INTEGER,
    "list"            INTEGER,
    "reply"           INTEGER,
    "help"            INTEGER,
    "custom"          INTEGER,
    "unknown"         INTEGER,
    "repliessent"     INTEGER,
    "repliesrefused"  INTEGER,
    "accepted"        INTEGER,
    "refused"         INTEGER,
    "bounces"         INTEGER
);
CREATE TABLE IF NOT EXISTS broadcastreach (
    "item"     TEXT NOT NULL,
    "day"      TEXT NOT NULL,
    "accepted" INTEGER NOT NULL,
    "refused"  INTEGER NOT NULL,
    PRIMARY KEY ("item", "day")
);
CREATE TABLE IF NOT EXISTS statsrebuild (
    "pending" INTEGER NOT NULL
);
INSERT INTO statsrebuild ("pending") SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM statsrebuild);
