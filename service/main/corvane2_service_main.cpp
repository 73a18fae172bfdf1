// Entry point of Corvane2 Service, the tray launcher of the player.
#include <cstdio>

int main()
{
    std::printf("Corvane2 Service %s\n", CORVANE_VERSION);
    return 0;
}
