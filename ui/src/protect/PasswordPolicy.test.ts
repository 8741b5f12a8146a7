import { beforeAll, describe, expect, it } from 'vitest';
import { i18n } from '../i18n';
import { acceptablePassword, loadPasswordPolicy, passwordPolicyReady, passwordScore, strengthLabel } from './PasswordPolicy';

beforeAll(async () => {
  await loadPasswordPolicy();
}, 20000);

describe('acceptablePassword', () => {
  it.each([
    ['11 characters, strong score', 'aB3$eF6&hI9', 4, false],
    ['12 characters, score 2', 'aB3$eF6&hI9(', 2, true],
    ['12 characters, score 1', 'aB3$eF6&hI9(', 1, false],
    ['12 emoji (48 bytes)', '😀'.repeat(12), 4, true],
    ['64 two-byte characters (128 bytes)', 'é'.repeat(64), 4, false],
    ['63 two-byte characters (126 bytes)', 'é'.repeat(63), 4, true],
    ['a tab', 'aB3$eF6&hI9(\t', 4, false],
    ['DEL', 'aB3$eF6&hI9(\u007f', 4, false],
    ['NEL (133)', 'aB3$eF6&hI9(\u0085', 4, false],
    ['code point 160', 'aB3$eF6&hI9(\u00a0', 4, true],
  ])('%s', (_name, password, score, accepted) => {
    expect(acceptablePassword(password, score)).toBe(accepted);
  });
});

describe('passwordScore', () => {
  it('is loaded and scores 0 for the empty password', () => {
    expect(passwordPolicyReady()).toBe(true);
    expect(passwordScore('')).toBe(0);
  });

  it('scores a random password high and a common one low', () => {
    expect(passwordScore('v8#Qm2!zR7$kW4@t')).toBe(4);
    expect(passwordScore('password')).toBe(0);
  });

  it('counts the product name as a known word', () => {
    expect(passwordScore('Quorvane2024')).toBeLessThan(passwordScore('Blixtrande24'));
  });

  it.each([
    ['French', 'bonjourchateau'],
    ['English', 'sunshineflower'],
  ])('knows %s words', (_language, password) => {
    expect(passwordScore(password)).toBeLessThanOrEqual(2);
  });

  it('scores only the first 128 code units', () => {
    const head = 'x'.repeat(128);
    expect(passwordScore(`${head}v8#Qm2!zR7$kW4@t`)).toBe(passwordScore(head));
  });
});

describe('strengthLabel', () => {
  it.each([
    [-1, 'Very weak'],
    [0, 'Very weak'],
    [2, 'Fair'],
    [4, 'Very strong'],
    [9, 'Very strong'],
  ])('score %d reads %s', async (score, label) => {
    await i18n.changeLanguage('en');
    expect(strengthLabel(score)).toBe(label);
  });
});
