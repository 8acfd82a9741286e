#ifndef ZETA_INDIGO_SERVER_H
#define ZETA_INDIGO_SERVER_H
/*
 * The bus's own server: other programs connect over TCP and speak the INDI XML protocol
 * (1.7, or the bus's names when their getProperties says version 2.0). Each connection is
 * a client of the bus (see indigo_bus.h, hooks for the wire layers): it sees every device's
 * properties, sends changes, and gets BLOBs as its enableBLOB asks (Never until it does;
 * Also, Only, or URL: a link into this server in place of the bytes).
 *
 * The same port answers HTTP GET and HEAD for the resources added with
 * indigo_server_add_resource and for BLOBs sent by URL.
 *
 * A connection that sends what cannot be parsed (a tag with its attributes over 64 KiB
 * included), or breaks off in the middle of a message, or stops reading while 128 MiB wait
 * for it (indiserver's bound), or has not completed a message (a protocol one, or an HTTP
 * request) within 30 s of connecting however many bytes it sent, is closed with a log line;
 * so is an HTTP reader whose side has taken none of its answer for 30 s and, since its answer
 * began, less than 8 KiB a second on average (what the socket has passed on is read every few
 * seconds, so a slow link that takes a little at a time keeps its reader, and so does a
 * download held to a rate, which takes a burst and then waits for its average to come down).
 * A frame is not copied for each HTTP reader, and the frames HTTP readers hold come to at most
 * 256 MiB (a frame counted once however many read it): a GET that would pass it is
 * answered, and the oldest readers of other frames are closed with a log line. The memory of
 * frames is given back to the system as the last reader of each goes, HTTP reader or client
 * (and what the allocator keeps, then and after every 64 connections that end). At most 256
 * connections are open at once; when they are, a newcomer takes the place of one of them,
 * closed with a log line that says why. A client with nothing waiting for it keeps up, however
 * long ago it was heard from and whatever the size of the frames it takes; before any of them
 * goes: the oldest connection that has not completed a message yet; else, of those for which
 * bytes wait that they have not taken (bytes the socket holds for want of room on the peer's
 * side, not bytes merely on their way), the one that has taken nothing the longest; else, of
 * those never seen reading (taking bytes that had to wait for room, or more than a socket takes
 * in unread), of the remote address that holds the most connections (the newcomer counted among
 * its own), the one heard from least recently; else the same among the readers, by when each
 * was last heard from or read. So
 * silent clients, or clients that do not read, cannot lock out a client that speaks or reads,
 * nor hundreds from one machine a client on another. Only when there is no place at all is
 * the newcomer refused, with a log line. The server and its other connections go on. A
 * connection dropped for what it did (not one that ended) is reset, so that what it had not
 * taken is not kept for it by the system.
 * Of the lines said of connections that end or are refused, the first of each kind from each
 * address is written whole (a few kinds per place are followed at once), and the others of that
 * kind within 5 s are counted in one line when the 5 s are over; a kind that goes on is counted
 * on in spells that grow to a minute. A client that had completed a message and lost its place
 * to a newcomer is named whole with why, as many a minute as there are places; past them it is
 * counted with its kind. A flood of connections so writes a bounded number of lines a minute
 * and does not push the log's earlier lines out.
 * (The figures are in wire/indigo_server_internal.h.)
 */

#include "indigo/indigo_bus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The TCP port: set it before indigo_server_start; 0 takes any free port, and the port
 * bound is written back before the callback first runs. */
extern int indigo_server_tcp_port;

/* The address to listen on, dotted IPv4 ("127.0.0.1"); empty listens on every interface. */
extern char indigo_server_bind_address[INDIGO_NAME_SIZE];

/* Told the number of connected protocol clients: 0 once the server listens, then after
 * every connect and disconnect. Runs on the server's threads. */
typedef void (*indigo_server_tcp_callback)(int client_count);

/* Runs the server on the calling thread: returns when indigo_server_shutdown is called
 * (after every connection is closed and its client detached), or with a logged error and
 * INDIGO_FAILED when the port cannot be bound or a server already runs. A port in use is
 * tried again for up to 3 s (a process being started holds a copy of the last listener for
 * a moment); the reason of a failure is kept (indigo_server_state.h). */
indigo_result indigo_server_start(indigo_server_tcp_callback callback);

/* Asks the running server to end and returns without waiting; indigo_server_start then
 * returns on its own thread. Nothing happens when no server runs. */
void indigo_server_shutdown(void);

/* Serves length bytes of data at path ("/ctrl") with that content type. The bytes are
 * copied. A path added again is replaced. */
void indigo_server_add_resource(const char* path, unsigned char* data, unsigned length, const char* content_type);

#ifdef __cplusplus
}
#endif

#endif
