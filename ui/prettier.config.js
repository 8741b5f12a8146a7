// Shared with e2e/, whose prettier.config.mjs reads this one.
export default {
  singleQuote: true,
  printWidth: 140,
};
