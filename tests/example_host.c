/* example_host.c: the smallest host of the flat codec interface, in C11 (for its u"..." passwords):
 * pack a buffer, restore it, compare. */
#include <orvex.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static char text[4096];
    for (size_t i = 0; i < sizeof text; i++) text[i] = "orvex packs buffers "[i % 20];

    int32_t size = (int32_t)sizeof text;
    intptr_t packed = Orvex_DLL_Compress(text, &size, u"secret");
    if (packed <= 0) { fprintf(stderr, "Orvex_DLL_Compress failed: %ld\n", (long)packed); return 1; }
    printf("%zu bytes packed into %d\n", sizeof text, size);

    intptr_t restored = Orvex_DLL_UnCompress((const void *)packed, &size, u"secret");
    Orvex_DLL_FreeBuffer((void *)packed);
    if (restored <= 0) { fprintf(stderr, "Orvex_DLL_UnCompress failed: %ld\n", (long)restored); return 1; }
    int same = size == (int32_t)sizeof text && memcmp((const void *)restored, text, sizeof text) == 0;
    Orvex_DLL_FreeBuffer((void *)restored);
    printf("restored %d bytes\n%s\n", size, same ? "identical" : "different");
    return same ? 0 : 1;
}
