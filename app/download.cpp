// The installer's side of the download-and-write job: the network check (the
// announcement), and starting the job for the chosen image with this build's
// settings. The job itself is job/; the state machine steps it.
#include <cstdio>
#include <cstdlib>

#include "app/installer.h"
#include "build_config.h"

int Update_Check(Installer* installer) {
    if (!installer->latestText) {
        FILE* file = fopen(LATEST_FILE, "r");
        if (!file) return 0;
        char* text = static_cast<char*>(Memory_Alloc(5));
        size_t n = fread(text, 1, 4, file);
        text[n] = 0;
        File_CloseSynced(file);
        installer->latestText = text;
    }
    installer->builtinVersion = strtod(BUILT_IN_VERSION, nullptr);
    installer->announcedVersion = strtod(installer->latestText, nullptr);
    return 5;
}

int Download_Start(Installer* installer) {
    if (!Card_Present()) return DOWNLOAD_NO_CARD;
    if (!Update_Check(installer)) return DOWNLOAD_NO_NETWORK;
    int index = installer->selectedIndex;
    if (index < 0 || index >= CATALOGUE_SIZE || !CATALOGUE[index].archiveName) return DOWNLOAD_NO_SELECTION;
    if (!installer->decodeCommand[0])
        Decode_Choose(installer->decodeCommand, sizeof installer->decodeCommand, Decode_MemoryCap());
    JobSettings settings = {SERVER_HOST,           installer->serverPath, CATALOGUE[index].archiveName,
                            installer->decodeCommand, UPDATE_PUBLIC_KEY,  VERIFY_CARD,
                            REQUIRE_SIGNED_IMAGES};
    Job_Free(installer->job);
    installer->totalBytes = 0;
    installer->writtenBytes = 0;
    installer->etaSeconds = 0;
    installer->verifying = 0;
    installer->verifyBytes = 0;
    installer->writerBusy = 0;
    installer->jobError[0] = 0;
    installer->job = Job_Start(&settings);
    return DOWNLOAD_STARTED;
}
