import { common } from './fr/common';
import { errors } from './fr/errors';
import { native } from './fr/native';
import { protect } from './fr/protect';
import { tools } from './fr/tools';
import { fill } from './fr/fill';
import { app } from './fr/app';

export const fr = { common, errors, native, protect, tools, fill, app };
