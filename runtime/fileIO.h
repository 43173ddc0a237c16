/* The host services: read, write and append a file, abort with a message, trace a message.
   Generated modules never include this header: they call the services through old-style
   declarations (one argument more than declared), see the zelk build command. */
#ifndef ZELK_FILEIO_H
#define ZELK_FILEIO_H

#ifdef __cplusplus
extern "C" {
#endif

char* creadF(char* path);
char* cwriteF(char* path, char* text);
char* cappendF(char* path, char* text);
#ifdef __cplusplus
[[noreturn]]
#endif
char* cabort(char* message);
int traceThis(char* message);

#ifdef __cplusplus
}
#endif

#endif
