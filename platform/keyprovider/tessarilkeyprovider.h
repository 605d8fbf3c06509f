#ifndef TESSARILKEYPROVIDER_H
#define TESSARILKEYPROVIDER_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Looks up a key stored for a provider (and service, which may be empty).
 * On success returns 0 and sets *value to a new NUL-terminated UTF-8 text
 * that the caller releases with free(); any other result means no key.
 *
 * The keys live in an INI file, TESSARIL_KEYS_FILE when set, else
 * keys.conf in the system's tessaril configuration folder: one section per
 * provider, the key under its name, or under "service/name" for a service.
 */
int TessarilKeyProvider_storedKey(const char *provider, const char *service, const char *key,
                                  char **value);

#ifdef __cplusplus
}
#endif

#endif /* TESSARILKEYPROVIDER_H */
