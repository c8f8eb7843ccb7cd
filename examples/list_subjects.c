/* list_subjects: a mailbox's messages through the reader library's C API.
 *
 *   list_subjects MAILBOX       a line per message: number, date, subject
 *   list_subjects MAILBOX N     the same, then message N's bytes
 *
 * The lines are the n, date and subject columns of `xmbox list --format
 * tsv`. Build against an installed tree:
 *   cc list_subjects.c $(pkg-config --cflags --libs xmbox-reader) */
#include <stdio.h>
#include <stdlib.h>

#include <xmbox/reader.h>

static int write_out(void *user, const void *data, size_t size) {
    (void)user;
    return fwrite(data, 1, size, stdout) == size ? 0 : 1;
}

int main(int argc, char **argv) {
    xmbox_reader *reader;
    xmbox_message m;
    int status;
    if (argc < 2) {
        fprintf(stderr, "usage: list_subjects MAILBOX [N]\n");
        return 2;
    }
    /* NULL options: the module XMBOX_MODULE names, else the one beside the
     * library, else the one of the prefix the library was installed to;
     * the default buffer. */
    status = xmbox_reader_open_path(argv[1], NULL, &reader);
    if (status != XMBOX_OK) {
        fprintf(stderr, "list_subjects: %s\n", xmbox_reader_errmsg(NULL));
        return xmbox_status_exit_code(status);
    }
    while ((status = xmbox_reader_next(reader, &m)) == XMBOX_OK)
        /* A message without a Subject line shows an empty cell, as TSV does. */
        printf("%llu\t%s\t%s\n", (unsigned long long)m.number, m.date.text,
               m.subject.missing ? "" : m.subject.text);
    if (status == XMBOX_DONE && argc > 2)
        status = xmbox_reader_extract(reader, strtoull(argv[2], NULL, 10), write_out, NULL);
    if (status != XMBOX_OK && status != XMBOX_DONE)
        fprintf(stderr, "list_subjects: %s\n", xmbox_reader_errmsg(reader));
    xmbox_reader_close(reader);
    if (fflush(stdout) != 0) return 1;
    return status == XMBOX_DONE ? 0 : xmbox_status_exit_code(status);
}
