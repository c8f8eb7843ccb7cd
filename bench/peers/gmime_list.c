/* gmime_list: lists the Subject, From and Date of every message of a
 * mailbox, decoded, one message a line with tabs between the fields: the
 * GMime peer that bench/compare measures the xmbox listing against. */
#include <gmime/gmime.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

static void put_field(const char *text) {
    if (text == NULL) text = "None";
    for (const char *p = text; *p != '\0'; ++p)
        putchar(*p == '\t' || *p == '\n' || *p == '\r' ? ' ' : *p);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: gmime_list MAILBOX\n");
        return 2;
    }
    g_mime_init();
    GError *error = NULL;
    GMimeStream *stream = g_mime_stream_fs_open(argv[1], O_RDONLY, 0, &error);
    if (stream == NULL) {
        fprintf(stderr, "gmime_list: %s\n", error != NULL ? error->message : argv[1]);
        return 1;
    }
    GMimeParser *parser = g_mime_parser_new_with_stream(stream);
    g_mime_parser_set_format(parser, GMIME_FORMAT_MBOX);
    /* As the xmbox reading does: a Content-Length jumps over the body. */
    g_mime_parser_set_respect_content_length(parser, TRUE);
    static char out[1 << 16];
    setvbuf(stdout, out, _IOFBF, sizeof out);
    unsigned long messages = 0;
    while (!g_mime_parser_eos(parser)) {
        GMimeMessage *message = g_mime_parser_construct_message(parser, NULL);
        if (message == NULL) break;
        ++messages;
        put_field(g_mime_message_get_subject(message));
        putchar('\t');
        InternetAddressList *from = g_mime_message_get_from(message);
        char *sender = from != NULL ? internet_address_list_to_string(from, NULL, FALSE) : NULL;
        put_field(sender);
        g_free(sender);
        putchar('\t');
        GDateTime *date = g_mime_message_get_date(message);
        char *when = date != NULL ? g_date_time_format(date, "%a, %d %b %Y %H:%M:%S %z") : NULL;
        put_field(when);
        g_free(when);
        putchar('\n');
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    fflush(stdout);
    fprintf(stderr, "messages=%lu\n", messages);
    g_mime_shutdown();
    return 0;
}
