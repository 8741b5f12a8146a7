import { useRef, type ChangeEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import type { DossierOptions } from '../../bridge/commands';
import { formatNumber } from '../../format';
import { ActionButton } from '../../components/ActionButton';
import { NumberInput } from '../../components/NumberInput';
import { PasswordField } from '../../components/PasswordField';
import {
  MAX_NAME,
  OCR_LANGUAGES,
  SIZE_RANGE,
  TARGET_RANGE,
  WATERMARK_FONTS,
  WATERMARK_ROTATIONS,
  composedName,
  missingLanguage,
  sizeValid,
  targetValid,
  type OcrState,
  type ScreenRecipe,
} from './recipe';

const FONT_LABELS: Record<(typeof WATERMARK_FONTS)[number], string> = {
  Helvetica: 'Helvetica',
  'Helvetica-Bold': 'Helvetica Bold',
  'Times-Roman': 'Times Roman',
  Courier: 'Courier',
};
const LANGUAGE_LABELS: Record<(typeof OCR_LANGUAGES)[number], string> = {
  fra: 'Français',
  eng: 'English',
  'fra+eng': 'Français + English',
};
const QUALITIES = ['lossless', 'balanced', 'maximum'] as const;

export interface FolderOptionsProps {
  busy: boolean;
  name: string;
  onName: (name: string) => void;
  recipe: ScreenRecipe;
  onRecipe: (change: Partial<ScreenRecipe>) => void;
  options: DossierOptions;
  onOptions: (change: Partial<DossierOptions>) => void;
  ocr: OcrState | null;
  onOcrRefresh: () => void;
  onLogo: (file: File) => void;
  password: string;
  confirmation: string;
  onPassword: (password: string, confirmation: string) => void;
  passwordProblem: boolean;
  copied: boolean;
  onGenerate: () => void;
  onCopy: () => void;
  offerBackup: boolean;
  onOfferBackup: (offer: boolean) => void;
}

function Check({ checked, onChange, children }: { checked: boolean; onChange: (checked: boolean) => void; children: ReactNode }) {
  return (
    <label className="check-option">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>{children}</span>
    </label>
  );
}

export function FolderOptions(props: FolderOptionsProps) {
  const { t } = useTranslation('app');
  const { busy, recipe, options, onRecipe, onOptions, ocr } = props;
  const logoInput = useRef<HTMLInputElement>(null);
  const merged = recipe.merge;
  const watermarked = recipe.watermark.trim() !== '';

  const pickLogo = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Forgotten at once, so that picking the same file again is a change.
    event.target.value = '';
    if (file) props.onLogo(file);
  };

  return (
    <fieldset className="auto-options" disabled={busy}>
      <legend>{t('dossier.globalOps')}</legend>
      <label className="field">
        <span>{t('dossier.name')}</span>
        {/* Counted composed, as the back end counts it: a decomposed accent is no second character. */}
        <input value={props.name} required onChange={(event) => props.onName(composedName(event.target.value, MAX_NAME))} />
      </label>
      <div className="auto-output" role="radiogroup" aria-label={t('automation.output')}>
        <span>{t('automation.output')}</span>
        {(['separate', 'merge'] as const).map((choice) => (
          <label key={choice} className="check-option">
            <input
              type="radio"
              name="auto-output"
              checked={merged === (choice === 'merge')}
              onChange={() => onRecipe({ merge: choice === 'merge' })}
            />
            <span>{t(`automation.${choice}`)}</span>
          </label>
        ))}
      </div>

      <details className="auto-group">
        <summary>{t('dossier.presentation')}</summary>
        <label className="field">
          <span>{t('dossier.reference')}</span>
          <input value={options.reference} maxLength={60} onChange={(event) => onOptions({ reference: event.target.value })} />
        </label>
        <label className="field">
          <span>{t('dossier.date')}</span>
          <input type="date" value={options.date} onChange={(event) => onOptions({ date: event.target.value })} />
        </label>
        <Check checked={options.footer} onChange={(footer) => onOptions({ footer })}>
          {t('dossier.footer')}
        </Check>
        <label className="field">
          <span>{t('dossier.contact')}</span>
          <textarea rows={3} value={options.contact} maxLength={195} onChange={(event) => onOptions({ contact: event.target.value })} />
        </label>
        <label className="field auto-color">
          <span>{t('dossier.color')}</span>
          <input type="color" value={options.color} onChange={(event) => onOptions({ color: event.target.value.toLowerCase() })} />
        </label>
        <label className="field">
          <span>{t('dossier.logo')}</span>
          <input ref={logoInput} type="file" accept="image/png,image/jpeg" onChange={pickLogo} />
        </label>
        {options.logo ? (
          <div className="auto-logo">
            <img src={`data:image/jpeg;base64,${options.logo}`} alt={t('dossier.logo')} />
            <ActionButton variant="quiet" onClick={() => onOptions({ logo: '' })}>
              {t('dossier.removeLogo')}
            </ActionButton>
          </div>
        ) : null}
        <small>{t('dossier.brandHint')}</small>
        <Check checked={options.dividers} onChange={(dividers) => onOptions({ dividers })}>
          {t('dossier.dividers')}
        </Check>
        <small>{t('dossier.dividersHint')}</small>
      </details>

      <details className="auto-group">
        <summary>{t('dossier.target')}</summary>
        <div className="field">
          <label>
            <span>{t('dossier.targetSize')}</span>
            {/* An emptied field is no target; text that is no number is NaN, refused. */}
            <NumberInput
              {...TARGET_RANGE}
              refuse
              emptyValue={0}
              value={options.targetMb}
              refusedText={recipe.refused?.targetMb}
              aria-invalid={targetValid(options.targetMb) ? undefined : true}
              onCommit={(targetMb, text) => {
                onRecipe({ refused: { ...recipe.refused, targetMb: text } });
                onOptions({ targetMb });
              }}
            />
          </label>
          {targetValid(options.targetMb) ? null : <p className="field-error">{t('dossier.targetInvalid')}</p>}
        </div>
        <label className="field">
          <span>{t('dossier.quality')}</span>
          <select value={options.quality} onChange={(event) => onOptions({ quality: event.target.value as DossierOptions['quality'] })}>
            {QUALITIES.map((quality) => (
              <option key={quality} value={quality}>
                {t(`dossier.${quality}`)}
              </option>
            ))}
          </select>
        </label>
        <small>{t('dossier.targetHint')}</small>
      </details>

      <details className="auto-group" open={recipe.ocr || undefined}>
        <summary>{t('automation.ocrTitle')}</summary>
        <Check checked={recipe.ocr} onChange={(on) => onRecipe({ ocr: on })}>
          {t('automation.ocrEnable')}
        </Check>
        {recipe.ocr ? (
          <>
            <label className="field">
              <span>{t('automation.ocrLanguage')}</span>
              <select
                value={recipe.ocrLanguage}
                onChange={(event) => onRecipe({ ocrLanguage: event.target.value as ScreenRecipe['ocrLanguage'] })}
              >
                {OCR_LANGUAGES.map((language) => (
                  <option key={language} value={language}>
                    {LANGUAGE_LABELS[language]}
                  </option>
                ))}
              </select>
            </label>
            <small>{t('automation.ocrHint')}</small>
            <p className="auto-ocr-status">
              {t(!ocr ? 'automation.ocrChecking' : ocr.available ? 'automation.ocrReady' : 'automation.ocrMissing')}
            </p>
            {ocr?.available && missingLanguage(recipe.ocrLanguage, ocr) ? (
              <p className="notice warning" role="alert">
                {t('automation.ocrMissingLanguage')}
              </p>
            ) : null}
            <ActionButton variant="quiet" onClick={props.onOcrRefresh}>
              {t('automation.ocrRefresh')}
            </ActionButton>
          </>
        ) : null}
      </details>

      <details className="auto-group" open={recipe.cover || undefined}>
        <summary>{t('automation.coverTitleLabel')}</summary>
        <Check checked={recipe.cover} onChange={(cover) => onRecipe({ cover })}>
          {t('automation.coverEnable')}
        </Check>
        {recipe.cover ? (
          <>
            <label className="field">
              <span>{t('automation.coverName')}</span>
              <input value={recipe.coverTitle} maxLength={120} onChange={(event) => onRecipe({ coverTitle: event.target.value })} />
            </label>
            <label className="field">
              <span>{t('automation.coverSubtitle')}</span>
              <textarea
                rows={3}
                value={recipe.coverSubtitle}
                maxLength={325}
                onChange={(event) => onRecipe({ coverSubtitle: event.target.value })}
              />
            </label>
            <Check checked={recipe.coverIncludeRecipe} onChange={(coverIncludeRecipe) => onRecipe({ coverIncludeRecipe })}>
              {t('automation.coverIncludeRecipe')}
            </Check>
            <label className="field">
              <span>{t('automation.coverAuthor')}</span>
              <input value={recipe.coverAuthor} maxLength={80} onChange={(event) => onRecipe({ coverAuthor: event.target.value })} />
            </label>
            <small>{t('automation.authorHint')}</small>
            <small>{t('automation.coverHint')}</small>
          </>
        ) : null}
      </details>

      <details className="auto-group" open={recipe.toc || undefined}>
        <summary>{t('automation.tocTitle')}</summary>
        <Check checked={recipe.toc} onChange={(toc) => onRecipe({ toc })}>
          {t('automation.tocEnable')}
        </Check>
        {recipe.toc ? <small>{t(merged ? 'automation.tocHint' : 'automation.tocSeparate')}</small> : null}
      </details>

      <Check checked={recipe.numbers} onChange={(numbers) => onRecipe({ numbers })}>
        {t('automation.numbers')}
      </Check>
      <small>{t(merged ? 'automation.continuous' : 'automation.restart')}</small>

      <label className="field">
        <span>{t('automation.watermark')}</span>
        <input
          value={recipe.watermark}
          maxLength={150}
          placeholder={t('automation.watermarkExample')}
          onChange={(event) => onRecipe({ watermark: event.target.value })}
        />
      </label>
      {watermarked ? (
        <div className="auto-watermark">
          <label className="field">
            <span>{t('automation.watermarkFont')}</span>
            <select value={recipe.watermarkFont} onChange={(event) => onRecipe({ watermarkFont: event.target.value })}>
              {WATERMARK_FONTS.map((font) => (
                <option key={font} value={font}>
                  {FONT_LABELS[font]}
                </option>
              ))}
            </select>
          </label>
          <div className="field">
            <label>
              <span>{t('automation.watermarkSize')}</span>
              <NumberInput
                {...SIZE_RANGE}
                refuse
                value={recipe.watermarkSize}
                refusedText={recipe.refused?.watermarkSize}
                aria-invalid={sizeValid(recipe.watermarkSize) ? undefined : true}
                onCommit={(watermarkSize, text) => onRecipe({ watermarkSize, refused: { ...recipe.refused, watermarkSize: text } })}
              />
            </label>
            {sizeValid(recipe.watermarkSize) ? null : (
              <p className="field-error">
                {t('automation.watermarkSizeInvalid', { min: formatNumber(SIZE_RANGE.min), max: formatNumber(SIZE_RANGE.max) })}
              </p>
            )}
          </div>
          <label className="field">
            <span>{t('automation.watermarkRotation')}</span>
            <select value={recipe.watermarkRotation} onChange={(event) => onRecipe({ watermarkRotation: Number(event.target.value) })}>
              {WATERMARK_ROTATIONS.map((angle) => (
                <option key={angle} value={angle}>
                  {`${angle}°`}
                </option>
              ))}
            </select>
          </label>
          <small>{t('automation.watermarkPreviewHint')}</small>
        </div>
      ) : null}

      <Check checked={recipe.compress} onChange={(compress) => onRecipe({ compress })}>
        {t('automation.compress')}
      </Check>
      <small>{t('automation.compressHint')}</small>

      <Check checked={recipe.protect} onChange={(on) => onRecipe({ protect: on })}>
        {t('automation.protect')}
      </Check>
      {recipe.protect ? (
        <div className="auto-password">
          <PasswordField
            label={t('automation.password')}
            value={props.password}
            onChange={(password) => props.onPassword(password, props.confirmation)}
            error={props.passwordProblem ? t('automation.weakPassword') : undefined}
          />
          <PasswordField
            label={t('automation.confirm')}
            value={props.confirmation}
            confirm
            onChange={(confirmation) => props.onPassword(props.password, confirmation)}
            error={props.confirmation !== props.password ? t('automation.passwordMismatch') : undefined}
          />
          <small>{t('automation.passwordHint')}</small>
          <div className="auto-password-actions">
            <ActionButton onClick={props.onGenerate}>{t('dossier.generate')}</ActionButton>
            <ActionButton disabled={busy || !props.password} onClick={props.onCopy}>
              {t(props.copied ? 'vaultPage.copied' : 'dossier.copy')}
            </ActionButton>
          </div>
          <Check checked={props.offerBackup} onChange={props.onOfferBackup}>
            {t('dossier.backup')}
          </Check>
          <small className="auto-warning">{t('dossier.backupWarning')}</small>
        </div>
      ) : null}
      <small className="auto-footnote">{t('automation.order')}</small>
    </fieldset>
  );
}
