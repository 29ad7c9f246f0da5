/* The peer for timing `advrestore-cli dump` on a Paradox table: every record of a table read
 * through Debian's pxlib (package pxlib-dev) and written out as one line of text per record, its
 * text recoded to UTF-8 by pxlib, its numbers and day numbers in decimal.
 *
 *   cc -O2 bench/pxlib-dump.c -lpx -o pxlib-dump && ./pxlib-dump TABLE.db > /dev/null
 */
#include <paradox.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s TABLE.db\n", argv[0]);
        return 2;
    }
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (!doc || PX_open_file(doc, argv[1]) < 0) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    PX_set_parameter(doc, "targetencoding", "UTF-8");
    const int fields = PX_get_num_fields(doc);
    const int records = PX_get_num_records(doc);
    pxfield_t* field = PX_get_fields(doc);
    char* record = malloc((size_t)PX_get_recordsize(doc));
    for (int r = 0; r < records; ++r) {
        if (!PX_get_record(doc, r, record)) {
            fprintf(stderr, "cannot read record %d\n", r);
            return 1;
        }
        int offset = 0;
        for (int f = 0; f < fields; ++f) {
            char* data = record + offset;
            const int length = field[f].px_flen;
            if (f)
                putchar(',');
            switch (field[f].px_ftype) {
            case pxfAlpha: {
                char* text = NULL;
                if (PX_get_data_alpha(doc, data, length, &text) > 0) {
                    fputs(text, stdout);
                    doc->free(doc, text);
                }
                break;
            }
            case pxfShort: {
                short value;
                if (PX_get_data_short(doc, data, length, &value) > 0)
                    printf("%d", value);
                break;
            }
            case pxfDate:
            case pxfLong:
            case pxfAutoInc:
            case pxfTime: {
                long value;
                if (PX_get_data_long(doc, data, length, &value) > 0)
                    printf("%ld", value);
                break;
            }
            case pxfNumber:
            case pxfCurrency:
            case pxfTimestamp: {
                double value;
                if (PX_get_data_double(doc, data, length, &value) > 0)
                    printf("%.17g", value);
                break;
            }
            case pxfLogical: {
                char value;
                if (PX_get_data_byte(doc, data, length, &value) > 0)
                    fputs(value ? "true" : "false", stdout);
                break;
            }
            default:
                break;
            }
            offset += length;
        }
        putchar('\n');
    }
    free(record);
    PX_close(doc);
    PX_delete(doc);
    PX_shutdown();
    return 0;
}
