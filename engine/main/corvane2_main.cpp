// Entry point of the player.
#include <cstdio>

int main()
{
    std::printf("Corvane2 %s\n", CORVANE_VERSION);
    return 0;
}
