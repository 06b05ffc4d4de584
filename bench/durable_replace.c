/* The floor under a key-file decryption: a tiny C program that only replaces
 * FOLDER/out with 4 KiB durably (write, fsync, rename, fsync of the folder),
 * as the cipher tool does with its result. Usage: durable_replace FOLDER */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
    char data[4096], temporary[4096], final[4096];
    if (argc != 2) return 2;
    memset(data, 'k', sizeof data);
    snprintf(temporary, sizeof temporary, "%s/.out.tmp", argv[1]);
    snprintf(final, sizeof final, "%s/out", argv[1]);
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data || fsync(fd) != 0 || close(fd) != 0) return 1;
    if (rename(temporary, final) != 0) return 1;
    int dir = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) return 1;
    close(dir);
    return 0;
}
