/* talvsas-consumer: lists the appliance's enclosure chain through the installed library.
 *
 * One line per enclosure in cabling order: position, model, SAS address; then whether a bad link
 * stopped the walk along the cabling. Run it with TALVSAS_ROOT set to use a virtual appliance. */
#include <stdint.h>
#include <stdio.h>

#include <talvcore.h>
#include <talvsas.h>

int main(void) {
    ENCLOSURE_LIST *list = NULL;
    ENCLOSURE_LIST *node;
    int allLinksValid = 0; /* 0 when a bad link stopped the walk */
    int position = 0;
    int status = 0;

    if (TALVEnclosureEnumByValidLink(&list, &allLinksValid) != 0) {
        fprintf(stderr, "talvsas-consumer: cannot list the enclosures: %s\n", TALVEnclosureErrorString(TLIBCErrGet()));
        return 1;
    }
    for (node = list; node != NULL; node = node->next) {
        char model[64];
        uint64_t unique = 0;
        if (node->info == NULL) continue;
        if (TALVEnclosureModelGet(node->info, model, (int)sizeof model) != 0 ||
            TALVEnclosureUniqueGet(node->info, &unique) != 0) {
            fprintf(stderr, "talvsas-consumer: cannot read enclosure %d: %s\n", position,
                    TALVEnclosureErrorString(TLIBCErrGet()));
            status = 1;
            break;
        }
        printf("%d %s 0x%016llx\n", position++, model, (unsigned long long)unique);
    }
    if (status == 0) printf("walk stopped by a bad link: %s\n", allLinksValid ? "no" : "yes");
    TALVEnclosureListFree(list);
    return status;
}
