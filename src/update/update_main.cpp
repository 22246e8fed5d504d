// update: installs an update package and starts the new version. Its one
// parameter is the whole command line after the program name.
#include <string>

#include "update/cui_update.h"

int main(int argc, char** argv) {
    std::string parameter;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) parameter += ' ';
        parameter += argv[i];
    }
    return orvane::RunUpdater(parameter);
}
