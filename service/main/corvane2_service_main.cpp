// Entry point of Corvane2 Service, the tray launcher of the player.
#include "service/service_main.h"

int main(int argc, char** argv)
{
    return corvane::serviceMain(argc, argv);
}
