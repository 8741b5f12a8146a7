// Paths inside a mobile application's own folders mean nothing to the user: show the name.
const APP_FOLDERS = [
  /^\/data\/user\//,
  /^\/data\/user_de\//,
  /^\/data\/data\//,
  /^(?:\/private)?\/var\/mobile\/Containers\/Data\/Application\//,
];

export function displayPath(path: string): string {
  return APP_FOLDERS.some((prefix) => prefix.test(path)) ? path.slice(path.lastIndexOf('/') + 1) : path;
}
