import { common } from './en/common';
import { errors } from './en/errors';
import { native } from './en/native';
import { protect } from './en/protect';
import { tools } from './en/tools';
import { fill } from './en/fill';
import { app } from './en/app';

export const en = { common, errors, native, protect, tools, fill, app };
