-- The Quillpost database: seven tables, created once by the build/install step.
-- A database made before a table was added gains it from upgrade.sql, which the
-- build/install step applies to an existing database.
-- The program only opens this file; it never creates or alters a table.
--
-- Conventions the program relies on (store/tabledefs.cpp mirrors them):
--   * date-time fields hold local time as text "yyyy-MM-ddTHH:mm:ss";
--   * booleans are 0/1 integers;
--   * memo line breaks are CR LF;
--   * string widths are enforced by the program (values are cut, not refused).
--
-- Keys and aliases compare without case (COLLATE NOCASE, ASCII letters only),
-- except `incoming`.`UIDL`: Message-IDs that differ in case are different
-- messages, and treating them as one would drop the second from the mailbox.
-- `errorresponse`.`alias` is 40 wide (not 20) so "Command not available"
-- (21 characters) is held whole.

-- Every posted change goes through the write-ahead log: crash-safe, and one
-- sync per commit instead of several.
PRAGMA journal_mode=WAL;

CREATE TABLE users (
    "index"         INTEGER PRIMARY KEY AUTOINCREMENT,
    "email"         TEXT    NOT NULL COLLATE NOCASE,  -- 255
    "level"         INTEGER NOT NULL,
    "mode"          TEXT    NOT NULL,                 -- 20: "HTML" or "Text only"
    "subscribed"    INTEGER,
    "firstrecddate" TEXT,
    "lastrecddate"  TEXT,
    "lastcommand"   TEXT,                             -- 100
    "repeats"       INTEGER
);
CREATE UNIQUE INDEX "users_email" ON users ("email" COLLATE NOCASE);

CREATE TABLE email (
    "index"        INTEGER PRIMARY KEY AUTOINCREMENT,
    "from"         TEXT COLLATE NOCASE,               -- 255
    "Subject"      TEXT COLLATE NOCASE,               -- 255
    "body"         TEXT,
    "headers"      TEXT,
    "datereceived" TEXT COLLATE NOCASE,
    "Read"         INTEGER,
    "Replied"      INTEGER,
    "UIDL"         TEXT COLLATE NOCASE,               -- 255, duplicates allowed
    "replyto"      TEXT                               -- 255
);
CREATE INDEX "email_UIDL" ON email ("UIDL" COLLATE NOCASE);
CREATE INDEX "email_From" ON email ("from" COLLATE NOCASE ASC);
CREATE INDEX "email_From2" ON email ("from" COLLATE NOCASE DESC);
CREATE INDEX "email_Read" ON email ("Read" ASC);
CREATE INDEX "email_Read2" ON email ("Read" DESC);
CREATE INDEX "email_replied" ON email ("Replied" ASC);
CREATE INDEX "email_replied2" ON email ("Replied" DESC);
CREATE INDEX "email_Subject" ON email ("Subject" COLLATE NOCASE ASC);
CREATE INDEX "email_subject2" ON email ("Subject" COLLATE NOCASE DESC);
CREATE INDEX "email_Date Received" ON email ("datereceived" COLLATE NOCASE ASC);
CREATE INDEX "email_date received2" ON email ("datereceived" COLLATE NOCASE DESC);

CREATE TABLE getlist (
    "index"          INTEGER PRIMARY KEY AUTOINCREMENT,
    "alias"          TEXT COLLATE NOCASE,             -- 255
    "subject"        TEXT,                            -- 255
    "description"    TEXT,                            -- 255
    "level"          INTEGER,
    "available"      INTEGER,
    "html"           TEXT,                            -- path
    "text"           TEXT,                            -- path
    "template"       TEXT,                            -- 255, a templates alias
    "attachments"    TEXT,                            -- memo, one path per line
    "author"         TEXT,                            -- 255
    "datetimetosend" TEXT                             -- date-time text or "Archive"
);
CREATE UNIQUE INDEX "getlist_alias" ON getlist ("alias" COLLATE NOCASE);

CREATE TABLE templates (
    "index" INTEGER PRIMARY KEY AUTOINCREMENT,
    "alias" TEXT NOT NULL COLLATE NOCASE,             -- 255
    "hhead" TEXT,
    "hfoot" TEXT,
    "thead" TEXT,
    "tfoot" TEXT
);
CREATE UNIQUE INDEX "templates_alias" ON templates ("alias" COLLATE NOCASE);

CREATE TABLE commands (
    "alias"          TEXT COLLATE NOCASE,             -- 255
    "subject line"   TEXT,                            -- 255
    "response text"  TEXT,                            -- memo
    "enabled"        INTEGER,
    "exactmatch"     INTEGER,
    "user level"     INTEGER,
    "description"    TEXT,                            -- 255
    "defaultcommand" INTEGER
);
CREATE UNIQUE INDEX "commands_alias" ON commands ("alias" COLLATE NOCASE);

CREATE TABLE errorresponse (
    "alias"   TEXT COLLATE NOCASE,                    -- 40
    "subject" TEXT,                                   -- 20
    "body"    TEXT                                    -- memo
);
CREATE UNIQUE INDEX "errorresponse_alias" ON errorresponse ("alias" COLLATE NOCASE);

CREATE TABLE incoming (
    "UIDL"        TEXT COLLATE BINARY,
    "from"        TEXT,
    "subject"     TEXT,
    "body"        TEXT,                               -- memo
    "headers"     TEXT,                               -- memo
    "sendattempt" INTEGER
);
CREATE INDEX "incoming_UIDL" ON incoming ("UIDL" COLLATE BINARY);

-- Message-IDs of messages whose processing has finished, kept for a while so a
-- copy that stays on the server (after a failed send, or a check cut short
-- before QUIT) is not answered a second time.
CREATE TABLE processed (
    "UIDL"        TEXT COLLATE BINARY PRIMARY KEY,
    "processedat" TEXT
);

-- Members' addresses whose mail bounced for good (delivery status
-- notifications with Action: failed and a 5.x.x Status): a score of at most
-- one point a day, reset after 14 days without a bounce. Also in upgrade.sql.
CREATE TABLE bounces (
    "email"       TEXT COLLATE NOCASE PRIMARY KEY,     -- 255
    "score"       INTEGER NOT NULL,
    "firstbounce" TEXT,
    "lastbounce"  TEXT,
    "laststatus"  TEXT                                 -- e.g. "5.1.1"
);

-- What the administrator sees of a member's bounces beside `bounces`: the
-- reason the last failure notice gave, and when the member was unsubscribed
-- because of bounces (empty while not). Also in upgrade.sql.
CREATE TABLE bouncenotes (
    "email"        TEXT COLLATE NOCASE PRIMARY KEY,    -- 255
    "lastreason"   TEXT,                               -- the notice's diagnostic, one line
    "unsubscribed" TEXT                                -- date-time, or NULL
);

-- Every mail the list sent (replies, confirmations, forwards, broadcast
-- batches), kept 30 days: its Message-ID (without angle brackets), when it
-- went and the recipients the relay took (stored form, one per line), so a
-- failure notice that returns it counts only for its recipients. Also in
-- upgrade.sql.
CREATE TABLE sentmail (
    "messageid"  TEXT COLLATE BINARY PRIMARY KEY,
    "sentat"     TEXT NOT NULL,
    "recipients" TEXT NOT NULL
);
CREATE INDEX "sentmail_sentat" ON sentmail ("sentat");

-- When a pending `incoming` row (by its rowid) first failed to be answered
-- for a reason that may pass; such a row is given up after "Give up after"
-- days. The row goes when its `incoming` row does. Also in upgrade.sql.
CREATE TABLE pendingsince (
    "row"   INTEGER PRIMARY KEY,
    "since" TEXT NOT NULL
);

-- How many mails the relay has accepted for a pending `incoming` row (by its
-- rowid), counted right after each 250: a row taken up again after the
-- program stopped does not send those again. Goes with its row. Also in
-- upgrade.sql.
CREATE TABLE answered (
    "row"   INTEGER PRIMARY KEY,
    "sends" INTEGER NOT NULL
);

-- Confirmation requests sent to addresses that asked by mail to subscribe or
-- unsubscribe (when that must be confirmed by reply): the address, the action
-- and the time of issue the token was made from, and when it was used. The
-- token itself is never stored. Also in upgrade.sql.
CREATE TABLE confirmations (
    "email"  TEXT NOT NULL COLLATE NOCASE,             -- 255
    "action" TEXT NOT NULL,                            -- "Subscribe" or "Unsubscribe"
    "issued" TEXT NOT NULL,
    "used"   TEXT
);
CREATE INDEX "confirmations_email" ON confirmations ("email" COLLATE NOCASE);

-- One row per local calendar day ("yyyy-MM-dd") of what the list did: members
-- at the end of the day (all rows of `users`, and those subscribed), new
-- subscriptions and unsubscriptions, requests received by kind, replies sent
-- and refused, broadcast recipients the relay accepted and refused, and hard
-- bounces. A count is raised inside the commit of the message or run it
-- counts. NULL means "not known" (a day rebuilt from the log holds only the
-- figures its lines tell). Also in upgrade.sql.
CREATE TABLE dailystats (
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

-- The reach of each broadcast run: the item, the day it ran and the
-- recipients the relay accepted and refused. Also in upgrade.sql.
CREATE TABLE broadcastreach (
    "item"     TEXT NOT NULL,
    "day"      TEXT NOT NULL,
    "accepted" INTEGER NOT NULL,
    "refused"  INTEGER NOT NULL,
    PRIMARY KEY ("item", "day")
);

-- 1 while the days before `dailystats` existed are still to be rebuilt from
-- the activity log (set by upgrade.sql, done once by the program's next
-- start); a new database has nothing to rebuild. Also in upgrade.sql.
CREATE TABLE statsrebuild (
    "pending" INTEGER NOT NULL
);
INSERT INTO statsrebuild ("pending") VALUES (0);
